/*
 * Works out the REST base URL from the configured value or else from the gateway URL.
 */
#include "comm/corvanet/api_server.hpp"

#include "common/text.hpp"

namespace vexo::comm::corvanet {

std::string derive_api_server(const std::optional<std::string>& api_server, std::string_view gateway) {
  if (api_server) return *api_server;
  if (gateway.find("localhost") != std::string_view::npos || gateway.find("127.0.0.1") != std::string_view::npos) {
    return "http://localhost:8888";
  }
  std::string out(gateway);
  common::text::replace_all(out, "wss://comms.", "https://api.");
  common::text::replace_all(out, "ws://comms.", "http://api.");
  common::text::replace_all(out, "/ws", "");
  return out;
}

}  // namespace vexo::comm::corvanet

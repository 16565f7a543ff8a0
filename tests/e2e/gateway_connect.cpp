/*
 * Takes the token out of the first frame the fake gateway recorded on a connection, or an empty
 * string when no type 1 frame with a JSON object came.
 */
#include "e2e/gateway_connect.hpp"

#include <nlohmann/json.hpp>

#include "comm/corvanet/frame.hpp"

namespace vexo::test::e2e {

std::string connect_token(const FakeGateway& gateway, int connection) {
  const auto frames = gateway.frames(connection);
  if (frames.empty()) return "";
  const auto frame = comm::corvanet::decode_frame(frames.front());
  if (!frame || frame->header.type != 1) return "";
  const auto payload = nlohmann::json::parse(frame->payload, nullptr, false);
  return payload.is_object() ? payload.value("token", "") : "";
}

}  // namespace vexo::test::e2e

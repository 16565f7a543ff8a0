#pragma once
// The base URL of the cloud REST API for a gateway connection.
#include <optional>
#include <string>
#include <string_view>

namespace vexo::comm::corvanet {

// The configured value whenever there is one (an empty text included); "http://localhost:8888" for a gateway
// on localhost or 127.0.0.1; otherwise the gateway URL with "wss://comms." -> "https://api.",
// "ws://comms." -> "http://api." and every "/ws" removed.
std::string derive_api_server(const std::optional<std::string>& api_server, std::string_view gateway);

}  // namespace vexo::comm::corvanet

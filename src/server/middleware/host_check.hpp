#pragma once
// Host check against DNS rebinding: a page served from another name that resolves to 127.0.0.1 must not
// reach the local server, so every request and WebSocket upgrade has to name the server on loopback.
#include <cstdint>
#include <optional>
#include <string_view>

#include "server/middleware/answer.hpp"

namespace vexo::server::middleware {

inline constexpr std::string_view kForbiddenHost = "invalid host header";

// True when the Host value is localhost, 127.0.0.1 or [::1] (names without regard to ASCII case) followed by
// ":" and the bound port; the port may be left out only when the bound port is 80.
bool is_loopback_host(std::string_view host, std::uint16_t bound_port);

// Nothing when the request's Host header passes; otherwise the 403 answer (also for a missing header).
std::optional<Answer> check_host(std::optional<std::string_view> host, std::uint16_t bound_port);

}  // namespace vexo::server::middleware

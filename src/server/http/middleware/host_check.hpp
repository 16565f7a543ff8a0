#pragma once
// Host check against DNS rebinding: a page served from another name that resolves to 127.0.0.1 must not
// reach the local server, so every request and WebSocket upgrade has to name the server on loopback, once.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/http/middleware/answer.hpp"

namespace vexo::server::middleware {

inline constexpr std::string_view kForbiddenHost = "invalid host header";

// True when the Host value is localhost, 127.0.0.1 or [::1] (names without regard to ASCII case) followed by
// ":" and the bound port; the port may be left out only when the bound port is 80.
bool is_loopback_host(std::string_view host, std::uint16_t bound_port);

// An absolute-form request target ("http://localhost:27895/health?x=1"), split; nothing for every other form.
struct AbsoluteTarget {
  std::string_view scheme;     // "http"
  std::string_view authority;  // "localhost:27895"
  std::string origin_form;     // "/health?x=1" ("/" when no path follows the authority)
};
std::optional<AbsoluteTarget> parse_absolute_form(std::string_view target);
// The target the routes see: the origin form of an absolute-form target, any other target unchanged.
std::string routed_target(std::string_view target);

// Nothing when the request names this server; otherwise the answer that refuses it: 400 for more than one
// Host header or an absolute-form target whose scheme is not http or whose authority is not a loopback name
// of the bound port (that authority stands in for Host), 403 for a missing or foreign Host.
std::optional<Answer> check_host(std::optional<std::string_view> host, bool duplicate_host, std::string_view target,
                                 std::uint16_t bound_port);

}  // namespace vexo::server::middleware

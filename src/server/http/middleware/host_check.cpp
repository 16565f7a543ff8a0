/*
 * Decides whether a request names this server and turns its target into the form the routes match
 * on. check_host judges an absolute-form target by its authority and any other target by the Host
 * header, both through is_loopback_host. routed_target uses the same parser, so the check and the
 * routing split a target alike.
 */
#include "server/http/middleware/host_check.hpp"

#include <array>
#include <string>
#include <utility>

namespace vexo::server::middleware {

namespace {

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ).
bool host_is_scheme(std::string_view text) {
  if (text.empty()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (alpha) continue;
    if (i == 0) return false;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') continue;
    return false;
  }
  return true;
}

}  // namespace

bool is_loopback_host(std::string_view host, std::uint16_t bound_port) {
  static constexpr std::array<std::string_view, 3> kNames = {"localhost", "127.0.0.1", "[::1]"};
  for (const auto name : kNames) {
    // A matching prefix is not enough: "localhost.example:27895" passes this line but leaves
    // ".example:27895", which is not the port, so the loop goes on and ends in false.
    if (host.size() < name.size() || !header_name_equals(host.substr(0, name.size()), name)) continue;
    const std::string_view rest = host.substr(name.size());
    if (rest.empty()) return bound_port == 80;
    if (rest == ":" + std::to_string(bound_port)) return true;
  }
  return false;
}

std::optional<AbsoluteTarget> parse_absolute_form(std::string_view target) {
  const auto separator = target.find("://");
  if (separator == std::string_view::npos || !host_is_scheme(target.substr(0, separator))) return std::nullopt;
  const std::string_view rest = target.substr(separator + 3);
  const auto end = rest.find_first_of("/?#");
  AbsoluteTarget absolute{target.substr(0, separator), rest.substr(0, end), {}};
  const std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  absolute.origin_form = tail.starts_with('/') ? std::string(tail) : "/" + std::string(tail);
  return absolute;
}

std::string routed_target(std::string_view target) {
  if (auto absolute = parse_absolute_form(target)) return std::move(absolute->origin_form);
  return std::string(target);
}

std::optional<Answer> check_host(std::optional<std::string_view> host, bool duplicate_host, std::string_view target,
                                 std::uint16_t bound_port) {
  // Two Host headers let two readers of one request see two different servers named.
  if (duplicate_host) return json_error(400, kForbiddenHost);
  if (const auto absolute = parse_absolute_form(target)) {
    if (header_name_equals(absolute->scheme, "http") && is_loopback_host(absolute->authority, bound_port)) {
      return std::nullopt;
    }
    return json_error(400, kForbiddenHost);
  }
  if (host && is_loopback_host(*host, bound_port)) return std::nullopt;
  return json_error(403, kForbiddenHost);
}

}  // namespace vexo::server::middleware

/*
 * Compares the Host header with the loopback names and the bound port, and turns a mismatch into a
 * 403 answer.
 */
#include "server/middleware/host_check.hpp"

#include <array>
#include <string>

namespace vexo::server::middleware {

bool is_loopback_host(std::string_view host, std::uint16_t bound_port) {
  static constexpr std::array<std::string_view, 3> kNames = {"localhost", "127.0.0.1", "[::1]"};
  for (const auto name : kNames) {
    if (host.size() < name.size() || !header_name_equals(host.substr(0, name.size()), name)) continue;
    const std::string_view rest = host.substr(name.size());
    if (rest.empty()) return bound_port == 80;
    // Whatever follows the name must be exactly the port: with port 8080, localhost:8080 passes,
    // while localhost.example:8080 leaves .example:8080 and fails.
    if (rest == ":" + std::to_string(bound_port)) return true;
  }
  return false;
}

std::optional<Answer> check_host(std::optional<std::string_view> host, std::uint16_t bound_port) {
  if (host && is_loopback_host(*host, bound_port)) return std::nullopt;
  return json_error(403, kForbiddenHost);
}

}  // namespace vexo::server::middleware

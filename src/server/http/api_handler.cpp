/*
 * Finds a path parameter by exact name; the first match wins, and an absent name gives an empty
 * view.
 */
#include "server/http/api_handler.hpp"

namespace vexo::server {

std::string_view ApiCall::param(std::string_view name) const {
  for (const auto& p : params) {
    if (p.name == name) return p.value;
  }
  return {};
}

}  // namespace vexo::server

/*
 * Gives the workflow handlers a request body as generic JSON and picks text members out of it.
 */
#include "server/handlers/workflows/body.hpp"

namespace vexo::server::handlers::workflows {

std::expected<nlohmann::json, middleware::Answer> json_body(const RequestBody& body) {
  if (auto read = read_json_body(body); !read) return std::unexpected(read.error());
  // Does not throw: unreadable bytes would give a discarded value, in which text_member finds
  // nothing.
  return nlohmann::json::parse(body.bytes, nullptr, false);
}

std::optional<std::string> text_member(const nlohmann::json& body, const char* key) {
  if (!body.is_object()) return std::nullopt;
  const auto found = body.find(key);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace vexo::server::handlers::workflows

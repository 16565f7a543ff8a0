/*
 * Derives up to three candidate paths from a product's slug and type and marks the product in
 * place as soon as one of them exists.
 */
#include "server/handlers/store/installed.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "common/path_component.hpp"
#include "config/defaults.hpp"

namespace vexo::server::handlers::store {
namespace {

std::string text_member(const nlohmann::json& object, const char* key, std::string fallback) {
  // A missing member and one of another type both give the fallback, so a numeric slug counts as
  // no slug.
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return fallback;
  return found->get<std::string>();
}

bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be examined counts as absent.
  return std::filesystem::exists(path, ec) && !ec;
}

}  // namespace

void installed_lookup(nlohmann::json& product) {
  if (!product.is_object()) return;
  const std::string slug = text_member(product, "slug", "");
  if (slug.empty() || !common::is_safe_path_component(slug)) return;
  const auto user = config::defaults::user_dir();
  const auto store = config::defaults::vexo_dir();
  if (!user || !store) return;
  const std::string type = text_member(product, "type", "skill");
  // Type "role" with slug "x" looks for roles/x and roles/x.yaml under user, then roles/x under
  // store.
  const char* kind = type == "role" ? "roles" : type == "workflow" ? "workflows" : "skills";
  if (path_exists(*user / kind / slug) || path_exists(*user / kind / (slug + ".yaml")) ||
      path_exists(*store / kind / slug)) {
    product["installed"] = true;
  }
}

}  // namespace vexo::server::handlers::store

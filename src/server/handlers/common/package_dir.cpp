/*
 * Package directories are chosen and cleared for removal here, with the caller's taken callback
 * answering whether another row uses a path. Nothing is created or deleted; the results only tell
 * the caller what it may do.
 */
#include "server/handlers/common/package_dir.hpp"

#include "common/path_component.hpp"

namespace vexo::server::handlers {

namespace {

// Compares text only, so path must already be canonical. Under root "/d/vexo/f", "/d/vexo/f/a"
// gives "a" and passes, while "/d/vexo/g" gives "../g" and fails.
bool package_dir_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  std::error_code error;
  const auto base = std::filesystem::weakly_canonical(root, error);
  if (error) return false;
  auto relative = path.lexically_relative(base);
  // The root itself yields ".", so the whole folder is never removable.
  if (relative.empty() || relative == ".") return false;
  return *relative.begin() != "..";
}

}  // namespace

std::optional<std::filesystem::path> package_dir_for(const std::filesystem::path& parent, std::string_view name,
                                                     std::string_view id, const PathTaken& taken) {
  if (!common::is_safe_path_component(name)) return std::nullopt;
  auto plain = parent / std::string(name);
  if (!taken(plain.string())) return plain;
  // A shorter id is used whole.
  auto suffixed = parent / (std::string(name) + "-" + std::string(id.substr(0, 8)));
  if (taken(suffixed.string())) return std::nullopt;
  return suffixed;
}

bool removable_package_path(const std::filesystem::path& path, const std::filesystem::path& data_dir,
                            std::string_view folder, const PathTaken& taken) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return false;
  // Resolves symbolic links, so a link is judged by its target.
  const auto canonical = std::filesystem::canonical(path, error);
  if (error) return false;
  const bool inside = package_dir_inside(canonical, data_dir / "vexo" / std::string(folder)) ||
                      package_dir_inside(canonical, data_dir / "user" / std::string(folder));
  return inside && !taken(path.string());
}

}  // namespace vexo::server::handlers

/*
 * Picks the built-in skills folder and the program path for the browsers' native-messaging
 * registration, taking earlier lookups as results so that a failed one turns into a fallback here.
 */
#include "server/startup/startup_paths.hpp"

#include "common/text.hpp"

namespace vexo::server {

std::filesystem::path bundled_skills_dir(const std::expected<std::filesystem::path, common::AppError>& configured,
                                         const std::filesystem::path& data_dir) {
  if (configured) return *configured;
  return data_dir / "bundled" / "skills";
}

std::expected<std::string, std::error_code> native_host_path(
    const std::expected<std::filesystem::path, std::error_code>& executable) {
  if (!executable) return std::unexpected(executable.error());
  const std::filesystem::path& exe = *executable;
  // The desktop build ships a separate small host program beside it; the registration must name that one.
  if (exe.filename().native() == "vexo-desktop") {
    // With /opt/vexo-desktop running, this gives /opt/vexo if that exists; a failed check counts
    // as absent and, thanks to the error code, does not throw, so the desktop program's own path
    // is returned.
    const auto sibling = exe.parent_path() / "vexo";
    std::error_code ignored;
    if (std::filesystem::exists(sibling, ignored)) return common::text::to_utf8_lossy(sibling.native());
  }
  return common::text::to_utf8_lossy(exe.native());
}

std::string native_host_path_or_default(const std::expected<std::string, std::error_code>& path) {
  // The fallback is a bare name without a directory.
  return path ? *path : std::string("vexo");
}

std::expected<std::filesystem::path, std::error_code> current_executable() {
  std::error_code error;
  // Linux keeps this link to the running binary, so the result doesn't depend on the working
  // directory or argv[0].
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error);
  return path;
}

}  // namespace vexo::server

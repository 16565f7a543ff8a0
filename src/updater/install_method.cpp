/*
 * Sorts the running copy into one of three install methods by its executable's path, and names
 * this platform's release files. Detection reads the link in /proc, canonicalises the result and
 * hands its text to a pure path test. The method found then decides whether the copy may update
 * itself.
 */
#include "updater/install_method.hpp"

#include <system_error>

namespace vexo::updater {

std::string_view install_method_text(InstallMethod method) {
  switch (method) {
    case InstallMethod::AppBundle:
      return "app_bundle";
    case InstallMethod::Homebrew:
      return "homebrew";
    case InstallMethod::Direct:
      break;
  }
  return "direct";
}

bool can_auto_update(InstallMethod method) { return method != InstallMethod::Homebrew; }

InstallMethod install_method_of_path(std::string_view path) {
  const auto contains = [path](std::string_view part) { return path.find(part) != std::string_view::npos; };
  if (contains("\\Vexo\\") || contains("\\WindowsApps\\")) return InstallMethod::AppBundle;
  if (contains("/opt/homebrew/") || contains("/usr/local/Cellar/")) return InstallMethod::Homebrew;
  return InstallMethod::Direct;
}

std::optional<std::filesystem::path> running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

InstallMethod detect_install_method() {
  const auto path = running_executable();
  if (!path) return InstallMethod::Direct;
  std::error_code error;
  auto canonical = std::filesystem::canonical(*path, error);
  // Canonicalising fails when the file no longer exists under that name, for instance after it was
  // deleted while running; the unresolved link text is classified then.
  return install_method_of_path(error ? path->string() : canonical.string());
}

std::string asset_name() { return "vexo-linux-amd64"; }

std::optional<std::string> msi_asset_name(std::string_view) { return std::nullopt; }

}  // namespace vexo::updater

#pragma once
// How the running copy was installed, recognised from its executable's path, and the release files that
// belong to this platform.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vexo::updater {

enum class InstallMethod { Direct, AppBundle, Homebrew };

// "direct", "app_bundle" or "homebrew".
std::string_view install_method_text(InstallMethod method);
// Direct and app-bundle installations may update themselves; a package manager's may not.
bool can_auto_update(InstallMethod method);

// The method for an executable path, by plain case-sensitive substring tests: "\Vexo\" or "\WindowsApps\"
// give app_bundle, then "/opt/homebrew/" or "/usr/local/Cellar/" give homebrew, anything else direct.
InstallMethod install_method_of_path(std::string_view path);

// The running executable's path as the system reports it (/proc/self/exe), links not resolved.
std::optional<std::filesystem::path> running_executable();

// The method of the running executable (its canonical path when that resolves); direct when the path cannot
// be determined.
InstallMethod detect_install_method();

// The release file of this platform's executable: "vexo-linux-amd64".
std::string asset_name();
// The installer package's release file; this platform has none.
std::optional<std::string> msi_asset_name(std::string_view version);

}  // namespace vexo::updater

#pragma once
// Known folders of the user's session.
#include <filesystem>
#include <optional>

namespace vexo::platform::known_folders {

// The folder for per-user application data that roams with the user: $XDG_CONFIG_HOME when it is set to
// an absolute path, else $HOME/.config (HOME from the environment, else the password database).
std::optional<std::filesystem::path> roaming_app_data();

// The user's profile (home) folder: $HOME when set and not empty, else the password database's entry.
std::optional<std::filesystem::path> home();

}  // namespace vexo::platform::known_folders

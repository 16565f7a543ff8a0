#pragma once
// Two paths start-up derives from the environment: the built-in skills directory and the command path under
// which the browser's native-messaging registration names this executable. Neither can fail: a failed
// lookup turns into a fixed fallback.
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/error.hpp"

namespace vexo::server {

// The configured built-in skills directory, or <data dir>/bundled/skills when that lookup failed.
std::filesystem::path bundled_skills_dir(const std::expected<std::filesystem::path, common::AppError>& configured,
                                         const std::filesystem::path& data_dir);

// The host command path for the running executable: a file "vexo" beside an executable named exactly
// "vexo-desktop" when it exists, else the executable's own path (as UTF-8 text, invalid parts replaced).
std::expected<std::string, std::error_code> native_host_path(
    const std::expected<std::filesystem::path, std::error_code>& executable);
// The text, or "vexo" when the executable's path could not be had.
std::string native_host_path_or_default(const std::expected<std::string, std::error_code>& path);

// The running executable's path as the operating system reports it.
std::expected<std::filesystem::path, std::error_code> current_executable();

}  // namespace vexo::server

#pragma once
// Installing a verified release file in place of the running executable and starting it.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/update_error.hpp"

namespace vexo::updater {

// What an installation replaces and how it starts the new program.
struct InstallTarget {
  std::filesystem::path executable;  // the file replaced
  std::vector<std::string> argv;     // the new program's command line (argv[0] first)
  std::chrono::seconds health_check_limit{10};
  // Starts the new program in place of this process; returns only with the failure's text.
  std::function<std::string(const std::filesystem::path&, const std::vector<std::string>&)> restart;
};

// The running executable, its own command line, and restarting by replacing this process's image.
std::expected<InstallTarget, UpdateError> running_target();

// Installs the release file: re-hashes it against the verified digest; copies it beside the executable
// under a hidden name with the executable's mode and syncs it; runs the copy with "--version" (it must exit 0
// within the limit); keeps the old executable as <executable>.old; renames the copy over the executable;
// deletes the release file; restarts. A failure removes the copy and leaves the executable as it was (a
// failed restart leaves the new one in place). One installation runs at a time. On success with the real
// restart it does not return.
std::expected<void, UpdateError> apply_update(const std::filesystem::path& release_file,
                                              std::string_view verified_sha256, const InstallTarget& target);

}  // namespace vexo::updater

#pragma once
// Checking a downloaded release file against the release's published SHA-256 list. Nothing is installed
// that has not passed this check.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "updater/release_server.hpp"
#include "updater/update_error.hpp"

namespace vexo::updater {

// SHA-256 of a file's content as 64 lower-case hexadecimal digits.
std::expected<std::string, UpdateError> file_sha256(const std::filesystem::path& path);

// Fetches <base>/<version>/checksums.txt (User-Agent "vexo-updater", 30 s) and compares the file's digest with
// the asset's line. Returns the file's digest. Failures: "checksums returned <status text>", "asset <name> not
// found in checksums.txt", "checksum mismatch: expected <listed>, got <computed>".
std::expected<std::string, UpdateError> verify_checksum(const std::filesystem::path& path, std::string_view version,
                                                        const ReleaseServer& server = release_server());

}  // namespace vexo::updater

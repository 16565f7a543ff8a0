#pragma once
// File helpers. Every file the system rewrites goes through write_file_atomic, so a crash or a full disk
// never leaves a half-written file in place of a good one.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vexo::common::fs {

// The whole file as bytes.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Writes the bytes to a temporary file beside the target (same directory), flushes it to disk and renames
// it over the target. With permissions given, the file is created with exactly those (e.g. owner_read |
// owner_write); otherwise a new file gets the default mode and an existing file keeps its mode. A replaced
// file keeps its owner and group where the process may set them.
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                       std::optional<std::filesystem::perms> permissions = {});

}  // namespace vexo::common::fs

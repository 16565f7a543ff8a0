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

// True when a path text holds a NUL byte. The system reads a path only up to its first NUL, so such a text
// names another file than the one it shows: callers refuse it, never cut it.
bool holds_nul(std::string_view path_text);

// The whole file as bytes.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Writes the bytes to a temporary file beside the target (same directory), flushes it to disk and renames
// it over the target. With permissions given, the file is created with exactly those (e.g. owner_read |
// owner_write); otherwise a new file gets the default mode and an existing file keeps its mode. A replaced
// file keeps its owner and group where the process may set them.
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                       std::optional<std::filesystem::perms> permissions = {});

// Modes of the data at rest: folders and files that hold user data or secrets are the owner's alone.
inline constexpr auto kPrivateDirMode = std::filesystem::perms::owner_all;
inline constexpr auto kPrivateFileMode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// Creates the directory and every missing parent with mode 0700; existing ones are left as they are.
std::expected<void, std::error_code> create_private_directories(const std::filesystem::path& dir);

// Creates an empty file with mode 0600 when nothing exists at the path yet (an existing file is untouched), so
// that a program which then opens it (and derives the modes of companion files from it) keeps it private.
std::expected<void, std::error_code> create_private_file(const std::filesystem::path& path);

}  // namespace vexo::common::fs

#pragma once
// File helpers. Every file the system rewrites goes through write_file_atomic, so a crash or a full disk
// never leaves a half-written file in place of a good one.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace vexo::common::fs {

// A descriptor opened for reading, closed when the handle goes.
class ReadHandle {
 public:
  explicit ReadHandle(int fd) : fd_(fd) {}
  ReadHandle(ReadHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ReadHandle& operator=(ReadHandle&&) = delete;
  ~ReadHandle();
  int fd() const { return fd_; }
  // Hands the descriptor over (to fdopen, say); the handle no longer closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The error of a path that names something other than a regular file: "not a regular file".
std::error_code not_regular_file_error();
// The error of a write that the system took with zero bytes: "failed to write whole buffer".
std::error_code short_write_error();

// Opens a file that someone else may have placed (a skill, a package, a setting) for reading. The open never
// blocks: a named pipe or a device at the path would otherwise hold the reader until a writer comes. Anything
// but a regular file is refused (a directory with is_a_directory, the rest with not_regular_file_error()).
std::expected<ReadHandle, std::error_code> open_regular_file(const std::filesystem::path& path);
// The same for the entry `name` of an open folder, where a link at that name is refused (ELOOP), not followed.
std::expected<ReadHandle, std::error_code> open_regular_file_at(int dir_fd, const std::string& name);

// True when a path text holds a NUL byte. The system reads a path only up to its first NUL, so such a text
// names another file than the one it shows: callers refuse it, never cut it.
bool holds_nul(std::string_view path_text);

// The whole file as bytes, opened with open_regular_file.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);
// The rest of an open file as bytes.
std::expected<std::string, std::error_code> read_descriptor(int fd);
// The size in bytes of an open file.
std::expected<std::uintmax_t, std::error_code> descriptor_size(int fd);

// Writes the bytes to a temporary file beside the target (same directory), flushes it to disk and renames
// it over the target. With permissions given, the file is created with exactly those (e.g. owner_read |
// owner_write); otherwise a new file gets the default mode and an existing file keeps its mode. A replaced
// file keeps its owner and group where the process may set them.
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                       std::optional<std::filesystem::perms> permissions = {});
// The same for the entry `name` of an open folder. The name is never followed: a link there is replaced by the
// file, not written through. A replaced regular file keeps its mode, owner and group.
std::expected<void, std::error_code> write_file_atomic_at(int dir_fd, const std::string& name, std::string_view bytes);

// Modes of the data at rest: folders and files that hold user data or secrets are the owner's alone.
inline constexpr auto kPrivateDirMode = std::filesystem::perms::owner_all;
inline constexpr auto kPrivateFileMode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// Creates the directory and every missing parent with mode 0700; existing ones are left as they are.
std::expected<void, std::error_code> create_private_directories(const std::filesystem::path& dir);

// Creates an empty file with mode 0600 when nothing exists at the path yet (an existing file is untouched), so
// that a program which then opens it (and derives the modes of companion files from it) keeps it private.
std::expected<void, std::error_code> create_private_file(const std::filesystem::path& path);

}  // namespace vexo::common::fs

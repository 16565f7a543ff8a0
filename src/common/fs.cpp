#include "common/fs.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "common/random.hpp"

namespace vexo::common::fs {

bool holds_nul(std::string_view path_text) { return path_text.find('\0') != std::string_view::npos; }

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Reads until `size` bytes are in or the file ends; fewer bytes than asked means the end was reached.
std::expected<std::size_t, std::error_code> read_up_to(int fd, char* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, data + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// Large files (packages of hundreds of MB) are read into fresh memory; faulting it in 4 KB pages costs more
// than reading and hashing it, where every first touch of a page is expensive (virtual machines). Asking for
// huge pages over the buffer's aligned interior cuts those faults 512-fold. Only advice: refused, nothing changes.
void advise_huge_pages(char* data, std::size_t size) {
  constexpr std::uintptr_t kHugePage = 2u << 20;
  if (size < 4 * kHugePage) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHugePage - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// The file system's own errors of this module, by code.
const std::error_category& fs_category() {
  class Category final : public std::error_category {
   public:
    const char* name() const noexcept override { return "vexo.fs"; }
    std::string message(int code) const override {
      return code == 2 ? "failed to write whole buffer" : "not a regular file";
    }
  };
  static const Category category;
  return category;
}

std::expected<ReadHandle, std::error_code> open_regular_in(int dir_fd, const char* path, int extra_flags) {
  ReadHandle handle(::openat(dir_fd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extra_flags));
  if (handle.fd() < 0) return std::unexpected(last_error());
  struct stat info {};
  if (::fstat(handle.fd(), &info) != 0) return std::unexpected(last_error());
  if (S_ISDIR(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(info.st_mode)) return std::unexpected(not_regular_file_error());
  // Reads of a regular file never wait anyway; later readers see an ordinary descriptor.
  const int flags = ::fcntl(handle.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(handle.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(last_error());
  return handle;
}

// Writes the bytes to a temporary file in the folder, flushes it and renames it over the name. The mode is the
// given one, else the replaced file's (`existing`), else the default for a new file.
std::expected<void, std::error_code> replace_in(int dir_fd, const std::string& name, std::string_view bytes,
                                                std::optional<std::filesystem::perms> permissions,
                                                const struct stat* existing) {
  const std::string temp = "." + name + ".tmp-" + random::hex_token(6);
  mode_t mode = 0666;  // narrowed by the umask, as for any new file
  bool exact_mode = false;
  if (permissions) {
    mode = static_cast<mode_t>(*permissions);
    exact_mode = true;
  } else if (existing != nullptr) {
    mode = existing->st_mode & 07777;
    exact_mode = true;
  }

  const int fd =
      ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, exact_mode ? 0600 : mode);
  if (fd < 0) return std::unexpected(last_error());
  auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
    ::close(fd);
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return std::unexpected(ec);
  };
  if (auto written = write_all(fd, bytes); !written) return fail(written.error());
  // The replacement keeps the old file's owner where we may give it (as root, or when it is ours anyway).
  if (existing != nullptr) (void)::fchown(fd, existing->st_uid, existing->st_gid);
  if (exact_mode && ::fchmod(fd, mode) != 0) return fail(last_error());
  if (::fsync(fd) != 0) return fail(last_error());
  if (::close(fd) != 0) {
    const auto ec = last_error();
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return std::unexpected(ec);
  }
  if (::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) {
    const auto ec = last_error();
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return std::unexpected(ec);
  }
  // Make the rename itself durable.
  if (const int sync_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); sync_fd >= 0) {
    ::fsync(sync_fd);
    ::close(sync_fd);
  }
  return {};
}

}  // namespace

ReadHandle::~ReadHandle() {
  if (fd_ >= 0) ::close(fd_);
}

std::error_code not_regular_file_error() { return {1, fs_category()}; }

std::error_code short_write_error() { return {2, fs_category()}; }

std::expected<ReadHandle, std::error_code> open_regular_file(const std::filesystem::path& path) {
  return open_regular_in(AT_FDCWD, path.c_str(), 0);
}

std::expected<ReadHandle, std::error_code> open_regular_file_at(int dir_fd, const std::string& name) {
  return open_regular_in(dir_fd, name.c_str(), O_NOFOLLOW);
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  auto opened = open_regular_file(path);
  if (!opened) return std::unexpected(opened.error());
  return read_descriptor(opened->fd());
}

std::expected<std::uintmax_t, std::error_code> descriptor_size(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(last_error());
  return static_cast<std::uintmax_t>(info.st_size);
}

std::expected<std::string, std::error_code> read_descriptor(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(last_error());
  std::string out;
  std::error_code failed;
  bool at_end = false;
  if (info.st_size > 0) {
    // The kernel copies straight into the string; no second pass through a bounce buffer.
    out.resize_and_overwrite(static_cast<std::size_t>(info.st_size), [&](char* data, std::size_t size) {
      advise_huge_pages(data, size);
      auto got = read_up_to(fd, data, size);
      if (!got) {
        failed = got.error();
        return std::size_t{0};
      }
      at_end = *got < size;
      return *got;
    });
    if (failed) return std::unexpected(failed);
  }
  // Files whose size stat does not know (/proc) or that grew since: the rest in pieces.
  char buffer[65536];
  while (!at_end) {
    auto got = read_up_to(fd, buffer, sizeof buffer);
    if (!got) return std::unexpected(got.error());
    out.append(buffer, *got);
    at_end = *got < sizeof buffer;
  }
  return out;
}

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                       std::optional<std::filesystem::perms> permissions) {
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return std::unexpected(last_error());
  struct stat existing {};
  const bool replaces = ::stat(path.c_str(), &existing) == 0;  // through a link: its target's mode and owner
  auto done = replace_in(dir_fd, path.filename().string(), bytes, permissions, replaces ? &existing : nullptr);
  ::close(dir_fd);
  return done;
}

std::expected<void, std::error_code> write_file_atomic_at(int dir_fd, const std::string& name, std::string_view bytes) {
  struct stat existing {};
  const bool replaces =
      ::fstatat(dir_fd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode);
  return replace_in(dir_fd, name, bytes, std::nullopt, replaces ? &existing : nullptr);
}

std::expected<void, std::error_code> create_private_directories(const std::filesystem::path& dir) {
  std::filesystem::path built;
  for (const auto& part : dir) {
    built /= part;
    if (::mkdir(built.c_str(), static_cast<mode_t>(kPrivateDirMode)) == 0 || errno == EEXIST) continue;
    return std::unexpected(last_error());
  }
  struct stat status {};
  if (::stat(dir.c_str(), &status) != 0) return std::unexpected(last_error());
  if (!S_ISDIR(status.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  return {};
}

std::expected<void, std::error_code> create_private_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(kPrivateFileMode));
  if (fd < 0) {
    if (errno == EEXIST) return {};
    return std::unexpected(last_error());
  }
  ::close(fd);
  return {};
}

}  // namespace vexo::common::fs

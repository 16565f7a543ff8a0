/*
 * Works on folders through open descriptors instead of paths, so a folder stays the same one even
 * if its path is later renamed or replaced. A HeldDir is obtained by opening a path, with or
 * without following links, or by stepping from another one into a child. Listing, type checks,
 * reads and appends then resolve names relative to its descriptor. Each object owns one
 * descriptor, -1 meaning none, and closes it when destroyed or assigned over. Failures come back
 * as error codes taken from errno, which is why it is saved before any cleanup call.
 */
#include "platform/held_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vexo::platform {
namespace {

std::error_code held_last_error() { return {errno, std::generic_category()}; }

std::error_code held_link_error() { return std::make_error_code(std::errc::too_many_symbolic_link_levels); }

EntryKind held_kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::Regular;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

// Opens the sub-folder without following a link at the name. A link fails as ELOOP, whatever the system
// said (O_DIRECTORY on a link answers ENOTDIR), so the caller can tell it from a plain file.
int held_open_child(int dir, const char* name) {
  // O_PATH gives a descriptor that only names the folder, so opening it needs no read permission
  // on the folder itself.
  const int fd = ::openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 || errno != ENOTDIR) return fd;
  struct stat info {};
  // A plain file keeps ENOTDIR; only a link at the name changes the answer.
  if (::fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) errno = ELOOP;
  return -1;
}

// A descriptor closed when it goes out of scope.
struct HeldFile {
  int fd;
  ~HeldFile() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Walks from the root one component at a time, because O_NOFOLLOW guards only the last part of a
// path. For /srv/data it opens "/", then srv in it, then data in that; if srv is a link, the walk
// ends with ELOOP. Folders created before a later step fails are left in place.
std::expected<HeldDir, std::error_code> HeldDir::open_link_free(const std::filesystem::path& path,
                                                                bool create_missing) {
  if (!path.is_absolute()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  HeldDir held(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (held.fd_ < 0) return std::unexpected(held_last_error());
  for (const std::filesystem::path& part : path.relative_path()) {
    const std::string name = part.string();
    // A trailing slash yields an empty last part.
    if (name.empty() || name == ".") continue;
    // Refused rather than resolved, with the same error as a link, so the walk only ever goes
    // downwards.
    if (name == "..") return std::unexpected(held_link_error());
    int next = held_open_child(held.fd_, name.c_str());
    if (next < 0 && errno == ENOENT && create_missing) {
      // EEXIST is accepted because another process may have created the name in the meantime. The
      // open that follows still applies the link check to whatever is there now.
      if (::mkdirat(held.fd_, name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(held_last_error());
      next = held_open_child(held.fd_, name.c_str());
    }
    if (next < 0) return std::unexpected(held_last_error());
    // The assignment closes the parent's descriptor, so the walk holds only the folder it has
    // reached.
    held = HeldDir(next);
  }
  return held;
}

// Unlike open_link_free, this follows links anywhere in the path and accepts a relative one.
std::expected<HeldDir, std::error_code> HeldDir::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(held_last_error());
  return HeldDir(fd);
}

HeldDir& HeldDir::operator=(HeldDir&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // The source is left with -1, so its destructor does not close the descriptor that now belongs
    // here.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

HeldDir::~HeldDir() {
  if (fd_ >= 0) ::close(fd_);
}

// The name should be a single component, since the no-follow flag covers only its last part.
std::expected<HeldDir, std::error_code> HeldDir::child(const std::string& name) const {
  const int fd = held_open_child(fd_, name.c_str());
  if (fd < 0) return std::unexpected(held_last_error());
  return HeldDir(fd);
}

std::expected<EntryKind, std::error_code> HeldDir::kind(const std::string& name) const {
  struct stat info {};
  const int flags = name.empty() ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;  // "" is the folder itself
  if (::fstatat(fd_, name.c_str(), &info, flags) != 0) {
    // A missing name is an ordinary answer, not an error; other failures, such as denied access,
    // are returned as errors.
    if (errno == ENOENT) return EntryKind::Missing;
    return std::unexpected(held_last_error());
  }
  return held_kind_of(info.st_mode);
}

std::expected<std::vector<HeldEntry>, std::error_code> HeldDir::list() const {
  // The held descriptor only names the folder; listing needs one opened for reading, of the same folder.
  const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(held_last_error());
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // Until fdopendir succeeds the descriptor is still ours to close; afterwards closedir closes
    // it along with the stream.
    const auto error = held_last_error();
    ::close(fd);
    return std::unexpected(error);
  }
  std::vector<HeldEntry> entries;
  // readdir returns null both at the end and on an error, and only errno tells them apart. It must
  // therefore be zero before each call, and the work in the loop body may have set it.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    HeldEntry held{name, EntryKind::Other};
    switch (entry->d_type) {
      case DT_REG:
        held.kind = EntryKind::Regular;
        break;
      case DT_DIR:
        held.kind = EntryKind::Directory;
        break;
      case DT_LNK:
        held.kind = EntryKind::Link;
        break;
      case DT_UNKNOWN:
        // Some file systems do not report the type with the entry, so it is looked up. An entry
        // that has vanished by then, or whose lookup fails, is listed as Missing.
        held.kind = kind(name).value_or(EntryKind::Missing);
        break;
      // Pipes, sockets and devices keep the Other set above.
      default:
        break;
    }
    entries.push_back(std::move(held));
    errno = 0;
  }
  const int read_errno = errno;
  ::closedir(dir);
  if (read_errno != 0) return std::unexpected(std::error_code(read_errno, std::generic_category()));
  return entries;
}

std::expected<common::fs::ReadHandle, std::error_code> HeldDir::open_for_reading(const std::string& name) const {
  return common::fs::open_regular_file_at(fd_, name);
}

// Creates the file if it is missing and writes at its end. A failure part way leaves the bytes
// already written in the file.
std::expected<void, std::error_code> HeldDir::append(const std::string& name, std::string_view bytes) const {
  // Non-blocking, so a pipe with no reader fails at once instead of holding the call.
  HeldFile file{::openat(fd_, name.c_str(),
                         O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666)};
  if (file.fd < 0) {
    // ENXIO is the answer for a pipe without a reader, which is not a regular file either.
    if (errno == ENXIO) return std::unexpected(common::fs::not_regular_file_error());
    return std::unexpected(held_last_error());
  }
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return std::unexpected(held_last_error());
  // A pipe that has a reader opens normally, so the type is checked on the open descriptor before
  // the first byte is written.
  if (!S_ISREG(info.st_mode)) return std::unexpected(common::fs::not_regular_file_error());
  while (!bytes.empty()) {
    const ssize_t n = ::write(file.fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(held_last_error());
    if (n == 0) return std::unexpected(common::fs::short_write_error());
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Closed by hand because some file systems report a failed write only at this point. The
  // exchange leaves -1 behind, so HeldFile does not close the same number again.
  const int closed = ::close(std::exchange(file.fd, -1));
  if (closed != 0) return std::unexpected(held_last_error());
  return {};
}

// Usable only while this object keeps its descriptor open.
std::filesystem::path HeldDir::proc_path() const { return proc_fd_path(fd_); }

std::filesystem::path proc_fd_path(int fd) {
  // Carries the process id rather than "self", so the path means the same descriptor when another
  // process resolves it: process 1200 with descriptor 7 gives /proc/1200/fd/7.
  return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
}

}  // namespace vexo::platform

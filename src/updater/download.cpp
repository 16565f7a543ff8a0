/*
 * Streams a release file to disk and returns its path. The head callback accepts the status and
 * opens the file, then the chunk callback writes to it; both share the local variables of the
 * download function and return false to stop the transfer. The reason for such a stop is kept in a
 * variable and outranks whatever the stream itself reports.
 */
#include "updater/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <system_error>

#include "common/random.hpp"
#include "net/http_status.hpp"
#include "updater/install_method.hpp"

namespace vexo::updater {

namespace {

constexpr std::chrono::seconds kDownloadTimeLimit{600};

// Reads errno, so it has to be called before another system call can overwrite it.
std::error_code last_error() { return {errno, std::system_category()}; }

// Closes the descriptor when the scope ends.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Zero means unknown, and progress is then reported without a total. The whole header value must
// be a number that fits 64 bits: "1024" gives 1024, while "12x" or an overflowing value gives 0.
std::uint64_t announced_length(const net::HttpResponseHead& head) {
  if (head.header("Transfer-Encoding")) return 0;
  const auto length = head.header("Content-Length");
  if (!length) return 0;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), value);
  if (error != std::errc() || end != length->data() + length->size()) return 0;
  return value;
}

// A write may take only part of the buffer, so the rest is offered again until nothing is left; an
// interrupted call wrote nothing and is repeated.
std::expected<void, UpdateError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return std::unexpected(UpdateError::io(last_error()));
    if (written == 0) return std::unexpected(UpdateError::io("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

std::expected<std::string, UpdateError> release_asset(std::string_view version) {
  if (detect_install_method() != InstallMethod::AppBundle) return asset_name();
  if (auto msi = msi_asset_name(version)) return *msi;
  return std::unexpected(UpdateError::other("no app bundle available for this platform"));
}

std::expected<std::filesystem::path, UpdateError> private_temp_dir() {
  std::error_code error;
  const auto base = std::filesystem::temp_directory_path(error);
  if (error) return std::unexpected(UpdateError::io(error));
  const auto dir = base / ("vexo-" + std::to_string(::getuid()));
  // Creating first and looking afterwards leaves no gap between a test and the creation; only
  // "already exists" goes on to the checks below.
  if (::mkdir(dir.c_str(), 0700) == 0) return dir;
  if (errno != EEXIST) return std::unexpected(UpdateError::io(last_error()));
  struct stat info {};
  // lstat does not follow a symbolic link, so a link put under this name fails the directory test.
  // The mask covers group and others: 0700 passes, 0750 leaves 050 and is refused.
  if (::lstat(dir.c_str(), &info) != 0) return std::unexpected(UpdateError::io(last_error()));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
    return std::unexpected(UpdateError::io("temporary directory " + dir.string() + " is not private to this user"));
  }
  return dir;
}

std::expected<std::filesystem::path, UpdateError> download_update(std::string_view version,
                                                                  const DownloadProgress& progress,
                                                                  const ReleaseServer& server) {
  auto asset = release_asset(version);
  if (!asset) return std::unexpected(asset.error());
  auto request =
      release_request(server.base_url + "/" + std::string(version) + "/" + *asset, "vexo-updater", kDownloadTimeLimit);
  if (!request) return std::unexpected(request.error());

  std::optional<UpdateError> failure;
  std::optional<std::filesystem::path> target;
  // Lives outside the callbacks so that the descriptor stays open across chunks and is closed on
  // every return.
  FileDescriptor file;
  std::uint64_t total = 0;
  std::uint64_t written = 0;
  const auto on_head = [&](const net::HttpResponseHead& head) {
    if (!is_success_status(head.status)) {
      failure = UpdateError::other("download returned " + net::status_text(head.status));
      return false;
    }
    total = announced_length(head);
    auto dir = private_temp_dir();
    if (!dir) {
      failure = dir.error();
      return false;
    }
    target = *dir / ("vexo-update-" + common::random::uuid_v4());
    // O_EXCL makes an existing name an error instead of writing into it, and O_CLOEXEC keeps the
    // descriptor out of programs started later.
    file.fd = ::open(target->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (file.fd < 0) {
      failure = UpdateError::io(last_error());
      return false;
    }
    return true;
  };
  const auto on_chunk = [&](std::string_view chunk) {
    if (chunk.empty()) return true;
    if (auto done = write_all(file.fd, chunk); !done) {
      failure = done.error();
      return false;
    }
    written += chunk.size();
    if (progress) progress(written, total);
    return true;
  };
  auto streamed = net::stream(*request, on_head, on_chunk);
  if (failure) return std::unexpected(*failure);
  if (!streamed) return std::unexpected(http_failure(streamed.error()));
  // Forces the data to disk before the path is handed out, so a delayed write error fails the
  // download here.
  if (::fsync(file.fd) != 0) return std::unexpected(UpdateError::io(last_error()));
  return *target;
}

}  // namespace vexo::updater

/*
 * Replaces an executable with a release file and starts the result. The file is hashed, copied
 * next to the executable, and the copy is test-run; only then is the old program backed up and the
 * copy renamed over it. This order matters, because each step that can fail comes before the
 * rename, except the restart. A scope guard owns the copy until the rename, and a process-wide
 * lock covers the whole sequence.
 */
#include "updater/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "common/random.hpp"
#include "platform/exec_in_place.hpp"
#include "platform/process.hpp"
#include "updater/checksums.hpp"
#include "updater/install_method.hpp"
#include "updater/verify.hpp"

namespace vexo::updater {

namespace {

namespace fs = std::filesystem;

// Describes the current errno, so it must run before any call that could change it.
std::string system_text() { return std::error_code(errno, std::system_category()).message(); }

// Held for a whole installation: a second one would race for the same executable and its backup.
std::mutex& installation_lock() {
  static std::mutex lock;
  return lock;
}

// Removes the hidden copy unless the installation got as far as renaming it over the executable.
struct StagedCopy {
  // Empty until the copy has really been created, so a failed exclusive open never removes a file
  // that was already there.
  fs::path path;
  bool keep = false;
  ~StagedCopy() {
    if (keep || path.empty()) return;
    std::error_code ignored;
    fs::remove(path, ignored);
  }
};

// Copies until read reports the end of the file. The inner loop finishes each block even when
// write takes it in pieces, and interrupted calls are repeated on both sides.
std::expected<void, std::string> copy_content(int from, int to) {
  std::array<char, 65536> block{};
  while (true) {
    const ssize_t got = ::read(from, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(system_text());
    if (got == 0) return {};
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(got)) {
      const ssize_t put = ::write(to, block.data() + done, static_cast<std::size_t>(got) - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return std::unexpected(put < 0 ? system_text() : std::string("failed to write whole buffer"));
      done += static_cast<std::size_t>(put);
    }
  }
}

// Copies the release file to `path` (created exclusively, then owned by `copy`) with the executable's
// permission bits, synced.
std::expected<void, UpdateError> stage_copy(const fs::path& release_file, const fs::path& executable,
                                            const fs::path& path, StagedCopy& copy) {
  const auto failed = [](const std::string& text) {
    return std::unexpected(UpdateError::other("copy new binary: IO error: " + text));
  };
  struct stat exe_info {};
  // The permission bits come from the file being replaced, and are read before anything is
  // created.
  if (::stat(executable.c_str(), &exe_info) != 0) return failed(system_text());
  const int from = ::open(release_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (from < 0) return failed(system_text());
  const int to = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (to < 0) {
    // The text is taken before the close below, which may overwrite errno.
    const auto text = system_text();
    ::close(from);
    return failed(text);
  }
  copy.path = path;
  auto copied = copy_content(from, to);
  // The mode given to open is reduced by the umask, so the bits are set explicitly here. Masking
  // with 07777 drops the file type: 0100755 becomes 0755.
  if (copied && ::fchmod(to, exe_info.st_mode & 07777) != 0) copied = std::unexpected(system_text());
  if (copied && ::fsync(to) != 0) copied = std::unexpected(system_text());
  ::close(from);
  // The copy must be closed before it is run, since Linux refuses to execute a file that is open
  // for writing. Close can also report a late write error, which counts only if no earlier step
  // failed.
  if (::close(to) != 0 && copied) copied = std::unexpected(system_text());
  if (!copied) return failed(copied.error());
  return {};
}

// Proves that the new program starts on this machine while the old one is still untouched. Only
// the exit status decides; what the program prints is not looked at.
std::expected<void, UpdateError> health_check(const fs::path& program, std::chrono::seconds limit) {
  platform::process::Command command;
  command.program = program.string();
  command.args = {"--version"};
  auto started = platform::process::Process::spawn(command);
  if (!started) return std::unexpected(UpdateError::other("health check failed: " + started.error().text));
  platform::process::CollectLimits limits;
  limits.timeout = limit;
  auto output = started->read_until_exit(limits);
  if (!output) return std::unexpected(UpdateError::other("health check failed: " + output.error().text));
  if (!output->status.success()) return std::unexpected(UpdateError::other("health check: non-zero exit"));
  return {};
}

// Keeps the current executable as <executable>.old: a hard link where the file system allows it (the
// executable never goes missing), a copy otherwise.
std::expected<void, UpdateError> keep_backup(const fs::path& executable) {
  const fs::path backup = executable.string() + ".old";
  std::error_code error;
  // An older backup has to go first, because link fails when the target name exists. A failure
  // here is not reported: the link or the copy that follows decides.
  fs::remove(backup, error);
  // Both names now lead to the same file. The later rename moves only the executable's name to the
  // new file, so ".old" keeps the old content.
  if (::link(executable.c_str(), backup.c_str()) == 0) return {};
  error.clear();
  fs::copy_file(executable, backup, fs::copy_options::overwrite_existing, error);
  if (error) return std::unexpected(UpdateError::other("back up current exe: " + error.message()));
  return {};
}

}  // namespace

std::expected<InstallTarget, UpdateError> running_target() {
  auto executable = running_executable();
  if (!executable) return std::unexpected(UpdateError::other("resolve executable: " + system_text()));
  return InstallTarget{
      .executable = std::move(*executable), .argv = platform::own_command_line(), .restart = &platform::exec_in_place};
}

std::expected<void, UpdateError> apply_update(const fs::path& release_file, std::string_view verified_sha256,
                                              const InstallTarget& target) {
  // A second caller is turned away at once instead of waiting, as the executable it meant to
  // replace would have changed by then.
  std::unique_lock lock(installation_lock(), std::try_to_lock);
  if (!lock.owns_lock()) return std::unexpected(UpdateError::other("another update installation is in progress"));

  // Hashes the file as it is now, so a change made since the digest was verified stops the
  // installation.
  auto digest = file_sha256(release_file);
  if (!digest) return std::unexpected(digest.error());
  if (!digest_matches(verified_sha256, *digest)) {
    return std::unexpected(
        UpdateError::other("checksum mismatch: expected " + std::string(verified_sha256) + ", got " + *digest));
  }

  StagedCopy copy;
  // The copy sits in the executable's own directory because rename cannot cross file systems. For
  // "/opt/vexo" the name is "/opt/.vexo.update-" followed by a random token.
  const fs::path copy_path = target.executable.parent_path() /
                             ("." + target.executable.filename().string() + ".update-" + common::random::hex_token(6));
  if (auto staged = stage_copy(release_file, target.executable, copy_path, copy); !staged) {
    return std::unexpected(staged.error());
  }
  if (auto healthy = health_check(copy.path, target.health_check_limit); !healthy) {
    return std::unexpected(healthy.error());
  }
  if (auto backed_up = keep_backup(target.executable); !backed_up) return std::unexpected(backed_up.error());
  // Rename swaps the file in one step, so the path leads to either the old program or the complete
  // new one at any moment.
  if (::rename(copy.path.c_str(), target.executable.c_str()) != 0) {
    return std::unexpected(UpdateError::other("replace executable: " + system_text()));
  }
  // The copy is now the executable itself, and the guard must no longer remove anything.
  copy.keep = true;
  std::error_code ignored;
  fs::remove(release_file, ignored);
  if (!target.restart) return {};
  // Restart returns only when it failed, so getting its text back is an error, even though the new
  // file stays installed.
  return std::unexpected(UpdateError::other("start new process: " + target.restart(target.executable, target.argv)));
}

}  // namespace vexo::updater

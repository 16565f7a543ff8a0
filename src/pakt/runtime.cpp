/*
 * Starts and stops the process of one app. A launch runs from the manifest through the sandbox
 * checks to the spawn and then waits for the app to create its socket file, which is the sign that
 * it is ready. The socket path ties the two halves together: launch derives it from the manifest
 * id, the pid file's path is derived from it, and stop deletes both files.
 */
#include "pakt/runtime.hpp"

#include <csignal>
#include <fstream>

#include "common/log.hpp"
#include "common/text.hpp"
#include "pakt/sandbox.hpp"

namespace vexo::pakt {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRuntimeLogTarget = "vexo_pakt::runtime";
// Caps the startup time a manifest may ask for, since launch blocks its caller while waiting.
constexpr std::uint32_t kMaxStartupSeconds = 120;

std::string path_text(const fs::path& path) { return common::text::to_utf8_lossy(path.native()); }

// An error while looking counts as "not there", so wait_for_socket keeps trying until its limit.
bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

// The launch's own search: "binary", "app", then the first regular file of "tmp".
std::optional<fs::path> find_executable(const fs::path& dir) {
  // Drops the error of find_binary; launch reports its own "no binary found" instead.
  auto found = sandbox::find_binary(dir);
  if (!found) return std::nullopt;
  return *found;
}

}  // namespace

fs::path pid_file_for(const fs::path& socket) {
  // Only the last extension is replaced: "a.b.sock" becomes "a.b.pid". A file named just ".sock"
  // has no extension in std::filesystem terms, so it becomes ".sock.pid".
  fs::path pid = socket;
  pid.replace_extension("pid");
  return pid;
}

std::expected<AppProcess, PaktError> AppRuntime::launch(const fs::path& dir, common::Clock& clock) {
  auto manifest = Manifest::from_file(dir / "manifest.json");
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  if (auto valid = manifest->validate(); !valid) return std::unexpected(std::move(valid.error()));

  const auto executable = find_executable(dir);
  if (!executable) return std::unexpected(PaktError::not_found("no binary found"));
  // Must come before the spawn: find_binary goes by location alone, and the refusal of links,
  // scripts and oversize files happens here.
  if (auto checked = sandbox::check_binary(*executable); !checked) return std::unexpected(std::move(checked.error()));

  // The id names a path below the app directory; it must not lead out of it.
  if (!manifest->id.empty()) {
    if (auto safe = check_tool_id(manifest->id); !safe) return std::unexpected(std::move(safe.error()));
  }
  const fs::path socket = dir / (manifest->id + ".sock");
  std::error_code ignored;
  // A socket file left by an earlier run has to go before the spawn, or wait_for_socket would find
  // it at once and report the new process as ready. A missing file is no error.
  fs::remove(socket, ignored);

  const fs::path data = dir / "data";
  std::error_code ec;
  fs::create_directories(data, ec);
  if (ec) return std::unexpected(PaktError::io(ec));

  platform::process::Command command;
  command.program = executable->string();
  command.cwd = dir;
  // Sets the optional environment to an empty list, which the loop fills, so the app gets the
  // pairs of app_env and nothing else.
  command.env.emplace();
  for (const auto& [name, value] :
       sandbox::app_env(manifest->id, manifest->name, manifest->version, dir, socket, data)) {
    command.env->push_back(name + "=" + value);
  }
  command.stdin_mode = platform::process::Stdio::Inherit;
  command.stdout_mode = platform::process::Stdio::Inherit;
  command.stderr_mode = platform::process::Stdio::Inherit;
  // The app inherits the server's output streams, not its terminal: no TIOCSTI into the user's shell.
  command.new_session = true;
  auto child = platform::process::Process::spawn(command);
  if (!child) return std::unexpected(PaktError::runtime("spawn tool: " + child.error().text));

  // Read now because the child handle is moved into the result at the end. The block below closes
  // the pid file before the wait begins.
  const int pid = child->pid();
  {
    std::ofstream pid_file(pid_file_for(socket), std::ios::binary | std::ios::trunc);
    pid_file << pid;
  }

  // A manifest value of 0 means the default: 0 gives 10 s, 30 stays 30, and 300 is cut to 120.
  const std::uint32_t limit = manifest->startup_timeout == 0
                                  ? static_cast<std::uint32_t>(kDefaultStartupTimeout.count())
                                  : std::min(manifest->startup_timeout, kMaxStartupSeconds);
  // On a time-out the child handle is dropped here, which ends the app's process group.
  if (auto ready = runtime::wait_for_socket(socket, limit, clock); !ready) return std::unexpected(ready.error());

  VLOG_INFO(kRuntimeLogTarget, "tool launched", {{"tool", manifest->id}, {"pid", pid}});
  return AppProcess{std::move(*child), manifest->id, *manifest, socket, static_cast<std::uint32_t>(pid)};
}

void AppRuntime::stop() {
  if (!process) return;
  auto& child = process->child;
  // A process that has already exited gets no signal, but its socket and pid files are still
  // removed below.
  if (!child.try_wait()) {
    child.signal_group(SIGTERM);
    auto exited = child.wait(std::chrono::duration_cast<std::chrono::milliseconds>(kStopGrace));
    // Only a time-out leads to the kill; another wait error goes straight on to the removal of the
    // files.
    if (!exited && exited.error().kind == platform::process::Error::Kind::TimedOut) {
      child.kill();
      VLOG_WARN(kRuntimeLogTarget, "force killed tool", {{"tool", process->id}});
    }
  }
  std::error_code ignored;
  fs::remove(process->socket, ignored);
  fs::remove(pid_file_for(process->socket), ignored);
  VLOG_INFO(kRuntimeLogTarget, "tool stopped", {{"tool", process->id}});
}

namespace runtime {

std::expected<void, PaktError> wait_for_socket(const fs::path& socket, std::uint32_t limit_seconds,
                                               common::Clock& clock) {
  // A steady clock is used so that changes to the system time neither shorten nor stretch the
  // wait.
  const auto start = clock.steady_now();
  const auto limit = std::chrono::seconds(limit_seconds);
  std::chrono::milliseconds pause(100);
  while (true) {
    // Tested before the file, so a limit of 0 fails even if the socket exists. The pause is not
    // shortened to fit the limit: with 1 s the looks fall at 0, 0.1, 0.3 and 0.7 s, and the error
    // comes at about 1.5 s.
    if (clock.steady_now() - start >= limit) {
      return std::unexpected(PaktError::runtime("socket " + path_text(socket) + " not created within " +
                                                std::to_string(limit_seconds) + "s"));
    }
    if (file_exists(socket)) return {};
    clock.sleep_for(pause, {});
    pause = std::min(pause * 2, std::chrono::milliseconds(1000));
  }
}

}  // namespace runtime

}  // namespace vexo::pakt

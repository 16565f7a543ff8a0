#pragma once
// A running app: the record the registry keeps per app key, the start of an app's process (restricted
// environment, own process group, socket file awaited) and its stop.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "pakt/error.hpp"
#include "pakt/manifest.hpp"
#include "platform/process.hpp"

namespace vexo::pakt {

// The process of a running app. The handle owns the app's process group: dropping it ends the group, so no
// app outlives the record (or the failed launch) that started it.
struct AppProcess {
  platform::process::Process child;
  std::string id;  // the manifest id read at launch
  Manifest manifest;
  std::filesystem::path socket;
  std::uint32_t pid = 0;
};

// The socket file's companion holding the process id: the socket path with its extension replaced by "pid".
std::filesystem::path pid_file_for(const std::filesystem::path& socket);

struct AppRuntime {
  std::optional<AppProcess> process;  // absent once the process has exited and been reaped
  Manifest manifest;                  // the manifest handed to the launch
  std::vector<std::string> provides;
  std::filesystem::path dir;
  std::optional<std::filesystem::path> package_path;  // absent for user apps
  bool user_app = false;

  // Starts the app of directory dir: re-reads and validates its manifest, checks the executable, prepares the
  // socket and data directory, starts the process with exactly sandbox::app_env and waits for the socket.
  static std::expected<AppProcess, PaktError> launch(const std::filesystem::path& dir,
                                                     common::Clock& clock = common::SystemClock::instance());
  // Ends the process group (SIGTERM, then SIGKILL after 2 s with WARN "force killed tool"), then deletes the
  // socket and pid files. Never fails; does nothing without a process.
  void stop();
};

inline constexpr std::chrono::seconds kDefaultStartupTimeout{10};
inline constexpr std::chrono::seconds kStopGrace{2};

namespace runtime {

// Waits until the socket file exists, looking at 0, 0.1, 0.3, 0.7, 1.5, 2.5, 3.5 s ... (the pause doubles to
// at most 1 s). Runtime "socket <path> not created within <L>s" once L seconds have passed before a look.
std::expected<void, PaktError> wait_for_socket(const std::filesystem::path& socket, std::uint32_t limit_seconds,
                                               common::Clock& clock = common::SystemClock::instance());

}  // namespace runtime

}  // namespace vexo::pakt

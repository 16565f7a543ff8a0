#pragma once
// The built vexo executable as a measured process: spawned headless on a loopback port and a given data
// directory, probed over plain HTTP/1.1, and stopped with SIGTERM. Shared by the start-up and /health benches.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vexo::bench {

// A free loopback port, picked by binding port 0 and closing it again (0 when that fails).
std::uint16_t free_loopback_port();

// One kept-alive HTTP/1.1 connection to 127.0.0.1:port.
class HealthClient {
 public:
  // Connects once; connected() tells whether it worked.
  explicit HealthClient(std::uint16_t port);
  ~HealthClient();
  HealthClient(const HealthClient&) = delete;
  HealthClient& operator=(const HealthClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Sends GET /health and reads one whole answer; its status code, or nothing on a broken connection.
  std::optional<int> get_health();

 private:
  int fd_ = -1;
  std::string request_;
  std::string buffer_;
};

// A running vexo process. The destructor stops it (SIGTERM, then SIGKILL after a grace period) and reaps it.
class VexoProcess {
 public:
  // posix_spawn of the executable with VEXO_HEADLESS=1, VEXO_PORT=port, VEXO_DATA_DIR=data_dir and args, its
  // working directory in data_dir (no .env is picked up) and its output discarded, or appended to the file
  // named by VEXO_BENCH_OUTPUT when that is set (with VEXO_LOG=debug: the start-up steps' timestamps).
  // Nothing when spawning fails.
  static std::optional<VexoProcess> spawn(const std::filesystem::path& data_dir, std::uint16_t port,
                                          const std::vector<std::string>& args = {});

  VexoProcess(VexoProcess&& other) noexcept;
  // Stops the process held so far, then takes over the other one.
  VexoProcess& operator=(VexoProcess&& other) noexcept;
  VexoProcess(const VexoProcess&) = delete;
  ~VexoProcess();

  pid_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }
  // Polls GET /health until it answers 200; false when the process exits or the deadline passes first.
  bool wait_healthy(std::chrono::milliseconds deadline = std::chrono::seconds(30));
  // A "Name:" value in kB (VmRSS, VmHWM) or a count (Threads) from /proc/<pid>/status; nothing if absent.
  std::optional<long> status_field(const std::string& name) const;
  // CPU time the live threads have used so far, summed from /proc/<pid>/task/*/schedstat (nanoseconds
  // precise, unlike the clock ticks of /proc/<pid>/stat); nothing when it cannot be read.
  std::optional<std::chrono::nanoseconds> cpu_time() const;
  // SIGTERM and wait; true when the process exited with status 0.
  bool stop();
  // Waits for the process to end by itself; its exit status, or nothing if it was already reaped.
  std::optional<int> wait_exit();

 private:
  VexoProcess(pid_t pid, std::uint16_t port) : pid_(pid), port_(port) {}
  bool exited_early();
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace vexo::bench

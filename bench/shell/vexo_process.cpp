/*
 * Spawns vexo as a child process, polls its /health over a plain socket until it answers 200,
 * reads its figures from /proc and ends it with SIGTERM. A VexoProcess owns its child through
 * pid_, and -1 means there is none: it was reaped or moved to another object. Whatever reaps the
 * child clears pid_, since the kernel may give the number to another process. Memory and CPU
 * figures have to be read before the child is stopped, as its /proc entries go with it.
 */
#include "vexo_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace vexo::bench {

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The parent's environment without the variables the bench sets itself or that would open windows.
std::vector<std::string> child_environment(const std::filesystem::path& data_dir, std::uint16_t port) {
  // Inherited values are removed before the bench adds its own, as a name present twice would
  // leave it open which value the child sees. The '=' limits each match to the exact name.
  static constexpr std::string_view kDropped[] = {
      "DISPLAY=", "WAYLAND_DISPLAY=", "VEXO_DATA_DIR=", "VEXO_PORT=", "VEXO_HEADLESS=", "PORT=", "XDG_CONFIG_HOME=",
      "VEXO_RELEASE_URL="};
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool dropped = false;
    for (const auto prefix : kDropped) dropped = dropped || text.starts_with(prefix);
    if (!dropped) env.emplace_back(text);
  }
  env.push_back("VEXO_HEADLESS=1");
  env.push_back("VEXO_RELEASE_URL=http://127.0.0.1:9/releases");  // the update checker stays off the network
  env.push_back("VEXO_PORT=" + std::to_string(port));
  env.push_back("VEXO_DATA_DIR=" + data_dir.string());
  // Start-up registers the browser host under the configuration folder: never the user's.
  env.push_back("XDG_CONFIG_HOME=" + (data_dir / "xdg-config").string());
  return env;
}

// Where the child's output goes: /dev/null, or the file named by VEXO_BENCH_OUTPUT (appended) when a run
// needs the server's log, e.g. with VEXO_LOG=debug to see the start-up steps' timestamps.
std::string child_output_path() {
  const char* chosen = std::getenv("VEXO_BENCH_OUTPUT");
  return chosen != nullptr && *chosen != '\0' ? chosen : "/dev/null";
}

}  // namespace

// The socket is bound but never listens or connects, so the port can be bound again right after
// the close. Nothing reserves it from then on, so it should go to the server soon.
std::uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address = loopback_address(0);
  socklen_t length = sizeof address;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// ---- HealthClient ----

HealthClient::HealthClient(std::uint16_t port)
    : request_("GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n") {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  const sockaddr_in address = loopback_address(port);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    // With -1 here, connected() reports the failure and the destructor does not close the same
    // descriptor number again.
    fd_ = -1;
    return;
  }
  // Sends each small request at once; a delay from Nagle's algorithm would count as server
  // latency.
  const int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // A server that accepted but never answers fails the bench instead of hanging it.
  const timeval patience{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
}

HealthClient::~HealthClient() {
  if (fd_ >= 0) ::close(fd_);
}

// After an empty result buffer_ may still hold part of an answer, so the client should be dropped
// rather than asked again.
std::optional<int> HealthClient::get_health() {
  if (fd_ < 0) return std::nullopt;
  // MSG_NOSIGNAL turns a connection closed by the server into an error return instead of a SIGPIPE
  // that would end the bench. A partial send also counts as failure.
  if (::send(fd_, request_.data(), request_.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request_.size())) {
    return std::nullopt;
  }
  // Head first, then exactly Content-Length bytes of body; whatever follows stays for the next answer.
  std::size_t head_end = std::string::npos;
  std::size_t total = std::string::npos;
  for (;;) {
    if (head_end == std::string::npos) {
      // The whole buffer is searched after each read, so a blank line split between two reads is
      // still found.
      head_end = buffer_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::size_t length = 0;
        // Both common spellings are tried, and a match beyond the head is ignored because it
        // belongs to the body. Without the header the length stays 0.
        for (const std::string_view key : {"Content-Length: ", "content-length: "}) {
          const auto at = buffer_.find(key);
          if (at == std::string::npos || at > head_end) continue;
          const char* first = buffer_.data() + at + key.size();
          std::from_chars(first, buffer_.data() + head_end, length);
        }
        // The 4 is the blank line's "\r\n\r\n": with head_end at 120 and a length of 15, the
        // answer is complete at 139 bytes.
        total = head_end + 4 + length;
      }
    }
    if (total != std::string::npos && buffer_.size() >= total) break;
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
  // "HTTP/1.1 200 OK": the code sits after the first space.
  int status = 0;
  const auto space = buffer_.find(' ');
  // In "HTTP/1.1 200 OK" the space is at 8 and the digits at 9 to 11; the check keeps all three
  // inside the head.
  if (space != std::string::npos && space + 4 <= head_end) {
    std::from_chars(buffer_.data() + space + 1, buffer_.data() + space + 4, status);
  }
  buffer_.erase(0, total);
  return status;
}

// ---- VexoProcess ----

std::optional<VexoProcess> VexoProcess::spawn(const std::filesystem::path& data_dir, std::uint16_t port,
                                              const std::vector<std::string>& args) {
  std::vector<std::string> env = child_environment(data_dir, port);
  std::vector<char*> envp;
  // envp and argv point into these strings, so the vectors must stay unchanged until posix_spawn
  // has returned.
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = VEXO_EXECUTABLE;
  std::vector<std::string> arg_texts = args;
  std::vector<char*> argv{program.data()};
  for (auto& arg : arg_texts) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string output = child_output_path();
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // File actions run in the order they were added: standard output must already be open before
  // standard error is made a copy of it.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // The directory changes after the output file is opened, so a relative VEXO_BENCH_OUTPUT is
  // resolved against the bench's own directory, not data_dir.
  posix_spawn_file_actions_addchdir_np(&actions, data_dir.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  // A child inherits the signal mask of the spawning thread. Were SIGTERM blocked there, the
  // server would never receive it and stop() would have to wait out its grace period.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  return VexoProcess(pid, port);
}

// Clearing the source's pid_ keeps its destructor from stopping the process that now belongs to
// this object.
VexoProcess::VexoProcess(VexoProcess&& other) noexcept : pid_(other.pid_), port_(other.port_) { other.pid_ = -1; }

VexoProcess& VexoProcess::operator=(VexoProcess&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0) stop();
    pid_ = other.pid_;
    port_ = other.port_;
    other.pid_ = -1;
  }
  return *this;
}

VexoProcess::~VexoProcess() {
  if (pid_ > 0) stop();
}

// With WNOHANG, waitpid returns 0 while the child still runs. Once it has ended, this call reaps
// it, so its exit status is no longer available to wait_exit().
bool VexoProcess::exited_early() {
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
  pid_ = -1;
  return true;
}

bool VexoProcess::wait_healthy(std::chrono::milliseconds deadline) {
  const auto give_up = Clock::now() + deadline;
  while (Clock::now() < give_up) {
    // Checking for an exit before each probe ends the wait at once when the server dies during
    // start-up. The deadline is only looked at between probes, so one slow answer can carry the
    // wait past it.
    if (pid_ <= 0 || exited_early()) return false;
    HealthClient client(port_);
    if (client.connected() && client.get_health() == 200) return true;
    // A refused connect costs microseconds; a short pause keeps the poll from taking a core from the server.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

std::optional<long> VexoProcess::status_field(const std::string& name) const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  const std::string key = name + ":";
  while (std::getline(status, line)) {
    if (!line.starts_with(key)) continue;
    // A line such as "VmRSS:   51200 kB" yields 51200: the padding is skipped and parsing stops at
    // the space before the unit.
    const auto first = line.find_first_not_of(" \t", key.size());
    if (first == std::string::npos) return std::nullopt;
    long value = 0;
    const auto [end, error] = std::from_chars(line.data() + first, line.data() + line.size(), value);
    if (error != std::errc()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

// Blocks without a time limit. A child ended by a signal also gives nothing, as it has no exit
// status.
std::optional<int> VexoProcess::wait_exit() {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  const pid_t reaped = ::waitpid(pid_, &status, 0);
  pid_ = -1;
  if (reaped <= 0 || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

std::optional<std::chrono::nanoseconds> VexoProcess::cpu_time() const {
  std::error_code error;
  std::chrono::nanoseconds total{0};
  bool any = false;
  // With the error argument, a process that is already gone gives an empty listing instead of an
  // exception.
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", error)) {
    std::ifstream schedstat(task.path() / "schedstat");
    long long on_cpu = 0;
    // The first number in schedstat is the thread's time on the CPU in nanoseconds. A thread that
    // ended after the listing cannot be read and is skipped.
    if (!(schedstat >> on_cpu)) continue;
    total += std::chrono::nanoseconds(on_cpu);
    any = true;
  }
  if (!any) return std::nullopt;
  return total;
}

// Polls with WNOHANG because waitpid has no timeout of its own. After 20 seconds the child is
// killed and reaped, and the result is false although the process is gone.
bool VexoProcess::stop() {
  if (pid_ <= 0) return false;
  ::kill(pid_, SIGTERM);
  const auto grace_end = Clock::now() + std::chrono::seconds(20);
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() >= grace_end) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  pid_ = -1;
  // Dying from the SIGTERM itself does not count as success: the server has to handle the signal
  // and exit with 0.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace vexo::bench

/*
 * Lets the first start of a program become the primary instance and lets later starts pass it
 * their arguments and working directory. A file lock decides who is first; the winner listens on a
 * Unix socket in a background thread, and the others connect, send one JSON message and close. The
 * end of the connection marks the end of the message. The lock is taken before the socket path is
 * touched and released after it is removed, so two instances never fight over that path.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/env.hpp"

namespace vexo::platform {

namespace {

using namespace std::chrono_literals;

// Checked before each read, so a message can pass this size by less than one buffer.
constexpr std::size_t kMaxMessage = 1 << 20;

// Must be called before anything else can change errno, which is why the failure paths below save
// the text before they close the descriptor.
std::string errno_text() { return std::strerror(errno); }

// A path that fills the field is refused, because one byte must remain for the closing zero that
// the cleared structure supplies. Linux has 108 bytes here, so 107 is the longest path.
std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  return address;
}

// Owns both descriptors and the socket file from construction on. The handler runs on the
// listener's thread, so a slow one delays later starts, and it must not destroy the listener,
// since the destructor joins that same thread.
class UnixInstanceListener final : public InstanceListener {
 public:
  UnixInstanceListener(int lock_fd, int listen_fd, std::filesystem::path socket_path,
                       std::function<void(SecondStart)> handler)
      : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)), handler_(std::move(handler)) {
    // Started in the body, when the members that serve() reads are already set.
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  // The thread ends first because it still uses the socket. The lock is closed last: if it were
  // free earlier, a new instance could create its socket and have it deleted by the unlink here.
  ~UnixInstanceListener() override {
    thread_.request_stop();
    thread_.join();
    ::unlink(socket_path_.c_str());
    ::close(listen_fd_);
    ::close(lock_fd_);
  }

 private:
  // Serves one client at a time. The poll wakes at least every 100 ms, so a stop request is
  // noticed even when nobody connects.
  void serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd ready{listen_fd_, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string message = read_message(client, stop);
      ::close(client);
      // A message that is empty, cut short or malformed decodes to nothing and is dropped without
      // an answer.
      if (auto start = decode_second_start(message)) handler_(std::move(*start));
    }
  }

  // Reads until the sender closes. The five seconds cover the whole message, so a silent client
  // cannot hold up the others for longer; what has arrived by then is returned and left to the
  // decoder to judge.
  static std::string read_message(int fd, std::stop_token stop) {
    std::string message;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (message.size() < kMaxMessage && !stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      // Zero means that the sender has closed, which is the normal end; a read error ends the
      // message as well.
      if (got <= 0) break;
      message.append(buffer, static_cast<std::size_t>(got));
    }
    return message;
  }

  // The lock lasts as long as this descriptor is open, and the system drops it if the process
  // dies. A lock file left on disk therefore blocks nobody.
  int lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_path_;
  std::function<void(SecondStart)> handler_;
  std::jthread thread_;
};

// Call it only while holding the instance lock: it deletes whatever is at the path, and the lock
// is what shows that no running primary uses it. The caller owns the returned descriptor.
std::expected<int, std::string> listen_at(const std::filesystem::path& path) {
  const auto address = socket_address(path);
  if (!address) return std::unexpected("socket path too long: " + path.string());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno_text());
  ::unlink(path.c_str());  // a socket left by an instance that ended without removing it
  // bind creates the socket file, and the mask limits it from the first moment: 0777 without 0177
  // leaves 0600. The mask belongs to the whole process, so it is restored right after.
  const mode_t old_mask = ::umask(0177);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  ::umask(old_mask);
  // listen comes last, so nobody can connect before the file mode is set.
  if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
    const auto text = errno_text();
    ::close(fd);
    return std::unexpected(text);
  }
  return fd;
}

// Makes a single attempt. Success means that the system took all the bytes, not that the other
// instance has handled them.
std::expected<void, std::string> send_to(const std::filesystem::path& path, const std::string& message) {
  const auto address = socket_address(path);
  if (!address) return std::unexpected("socket path too long: " + path.string());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno_text());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    const auto text = errno_text();
    ::close(fd);
    return std::unexpected(text);
  }
  std::string_view rest = message;
  while (!rest.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error result; otherwise SIGPIPE could end this
    // process. A call may take just part of the text, so the loop goes on with the rest.
    const ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) {
      const auto text = errno_text();
      ::close(fd);
      return std::unexpected(text);
    }
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  ::close(fd);
  return {};
}

}  // namespace

// Arguments and paths need not be valid UTF-8, and a strict dump would throw on them. Invalid
// bytes are replaced instead, so such a name arrives altered.
std::string encode_second_start(const SecondStart& start) {
  return nlohmann::json{{"args", start.args}, {"cwd", start.cwd}}.dump(-1, ' ', false,
                                                                       nlohmann::json::error_handler_t::replace);
}

// Parsing is told not to throw: bad text gives a discarded value, which is not an object. Both
// keys are required, and one argument that is not a string rejects the whole message.
std::optional<SecondStart> decode_second_start(std::string_view message) {
  const auto value = nlohmann::json::parse(message, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  const auto args = value.find("args");
  const auto cwd = value.find("cwd");
  if (args == value.end() || !args->is_array() || cwd == value.end() || !cwd->is_string()) return std::nullopt;
  SecondStart start;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    start.args.push_back(arg.get<std::string>());
  }
  start.cwd = cwd->get<std::string>();
  return start;
}

// A relative XDG_RUNTIME_DIR is ignored, since it would mean another place for each working
// directory. With /run/user/1000 and the id demo the path is /run/user/1000/demo.sock. The
// directory is not created here.
std::filesystem::path instance_socket_path(std::string_view app_id, const std::filesystem::path& fallback_dir) {
  const auto runtime = env::var("XDG_RUNTIME_DIR");
  const std::filesystem::path dir =
      runtime && runtime->starts_with('/') ? std::filesystem::path(*runtime) : fallback_dir;
  return dir / (std::string(app_id) + ".sock");
}

// Returns the listener to the first instance and HandedOver to a later one whose message was sent.
// On failure the lock descriptor is closed before returning.
std::expected<std::variant<PrimaryInstance, HandedOver>, std::string> claim_instance(
    const std::filesystem::path& socket_path, const SecondStart& this_start,
    std::function<void(SecondStart)> on_second_start) {
  const auto lock_path = socket_path.string() + ".lock";
  // The lock has a file of its own because the socket file is deleted and made anew. O_CLOEXEC
  // keeps programs started later from inheriting the descriptor, which would hold the lock after
  // this process ends.
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return std::unexpected("cannot open " + lock_path + ": " + errno_text());
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
    auto listen_fd = listen_at(socket_path);
    if (!listen_fd) {
      ::close(lock_fd);
      return std::unexpected("cannot listen on " + socket_path.string() + ": " + listen_fd.error());
    }
    return PrimaryInstance{
        std::make_unique<UnixInstanceListener>(lock_fd, *listen_fd, socket_path, std::move(on_second_start))};
  }
  ::close(lock_fd);
  // The first instance may still be setting up its socket: try for a few seconds.
  const std::string message = encode_second_start(this_start);
  std::string last_error;
  // Fifty tries with 100 ms between them make about five seconds, and the error of the last try is
  // the one reported.
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto sent = send_to(socket_path, message);
    if (sent) return HandedOver{};
    last_error = sent.error();
    std::this_thread::sleep_for(100ms);
  }
  return std::unexpected("cannot reach the running instance at " + socket_path.string() + ": " + last_error);
}

}  // namespace vexo::platform

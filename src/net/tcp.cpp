/*
 * Opens, accepts and moves bytes over TCP and Unix-domain stream sockets, reporting failures as
 * text in std::expected instead of throwing. Waits that need a time-out or a stop token go through
 * one poll helper, tcp_wait, which watches the socket beside an eventfd that the token makes
 * readable. Names are resolved to addresses, a caller pairs these with ports, and connect tries
 * the resulting endpoints in turn. Stream and Listener each own one descriptor, with -1 meaning
 * none, so early returns and moves neither leak nor double-close it.
 */
#include "net/tcp.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

namespace vexo::net::tcp {

namespace {

std::string tcp_errno_text(int error) { return std::strerror(error); }

// An eventfd that becomes readable when stop is requested, for poll to wait on beside a socket.
class StopWake {
 public:
  // A token that can never be stopped leaves fd_ at -1, which poll ignores. If stop was already
  // requested, the callback runs inside emplace, so the eventfd is readable before the first poll.
  explicit StopWake(std::stop_token stop) {
    if (!stop.stop_possible()) return;
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ >= 0) callback_.emplace(stop, Signal{fd_});
  }
  // The callback must go before the descriptor: destroying a stop_callback waits for a call
  // running on another thread, so Signal can't write to a closed, perhaps reused, number.
  ~StopWake() {
    callback_.reset();
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  struct Signal {
    int fd;
    void operator()() const {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
    }
  };
  int fd_ = -1;
  std::optional<std::stop_callback<Signal>> callback_;
};

enum class Ready { Yes, TimedOut, Stopped, Failed };

// Waits until fd has `events`, the time-out passes or stop is requested.
Ready tcp_wait(int fd, short events, std::optional<std::chrono::milliseconds> timeout, std::stop_token stop) {
  if (stop.stop_requested()) return Ready::Stopped;
  StopWake wake(stop);
  // The deadline is fixed once, so a poll restarted after a signal waits only for what is left,
  // not the full time-out again.
  const auto deadline = timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
  while (true) {
    pollfd fds[2] = {{fd, events, 0}, {wake.fd(), POLLIN, 0}};
    int wait_ms = -1;
    if (deadline) {
      // Rounding up keeps 0.4 ms left from becoming a poll of 0 ms and an early time-out. The
      // clamp turns a passed deadline into 0, since a negative value would make poll wait forever,
      // and keeps the count within an int.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      wait_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
    }
    const int n = ::poll(fds, wake.fd() >= 0 ? 2 : 1, wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Ready::Failed;
    }
    // Stop is checked first, so it wins when the socket is ready too.
    if (wake.fd() >= 0 && fds[1].revents) return Ready::Stopped;
    // This also matches POLLERR and POLLHUP, which poll reports unasked, so Yes may mean that the
    // next socket call returns an error or end of stream.
    if (fds[0].revents) return Ready::Yes;
    if (n == 0) return Ready::TimedOut;
  }
}

// The default case reads errno, so call this right after a failed tcp_wait, before another call
// can overwrite it.
std::string tcp_ready_text(Ready ready) {
  switch (ready) {
    case Ready::TimedOut:
      return "timed out";
    case Ready::Stopped:
      return "stopped";
    default:
      return tcp_errno_text(errno);
  }
}

// Fills storage for the endpoint's family and returns the length that connect expects for it. The
// port is converted to network order; the address bytes are already in it and are copied as they
// are, 16 for IPv6 and the first 4 for IPv4.
socklen_t tcp_sockaddr(const Endpoint& endpoint, sockaddr_storage& storage) {
  std::memset(&storage, 0, sizeof storage);
  if (endpoint.address.v6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(endpoint.port);
    std::memcpy(&in6->sin6_addr, endpoint.address.bytes.data(), 16);
    return sizeof(sockaddr_in6);
  }
  auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
  in4->sin_family = AF_INET;
  in4->sin_port = htons(endpoint.port);
  std::memcpy(&in4->sin_addr, endpoint.address.bytes.data(), 4);
  return sizeof(sockaddr_in);
}

std::expected<Stream, std::string> tcp_connect_one(const Endpoint& endpoint, std::chrono::milliseconds timeout) {
  sockaddr_storage storage;
  const socklen_t length = tcp_sockaddr(endpoint, storage);
  // Non-blocking, so that connect returns at once and tcp_wait can limit the time. Stream owns the
  // descriptor from here, and each early return closes it.
  Stream stream(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!stream.valid()) return std::unexpected(tcp_errno_text(errno));
  const int fd = stream.native_handle();
  if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(tcp_errno_text(errno));
    const Ready ready = tcp_wait(fd, POLLOUT, timeout, {});
    if (ready == Ready::TimedOut) return std::unexpected(std::string("connection timed out"));
    if (ready != Ready::Yes) return std::unexpected(tcp_ready_text(ready));
    // Writability only says that the attempt has ended. SO_ERROR tells how: 0 for connected,
    // otherwise the error number, such as ECONNREFUSED. Blocking mode is then restored, because
    // read and write_all rely on it and don't handle EAGAIN.
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0) return std::unexpected(tcp_errno_text(error));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return stream;
}

}  // namespace

IpAddress IpAddress::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddress address;
  address.bytes[0] = a;
  address.bytes[1] = b;
  address.bytes[2] = c;
  address.bytes[3] = d;
  return address;
}

std::optional<IpAddress> IpAddress::parse(std::string_view literal) {
  // inet_pton needs a terminated string, which a string_view doesn't promise.
  const std::string text(literal);
  IpAddress address;
  if (::inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1) return address;
  if (::inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1) {
    address.v6 = true;
    return address;
  }
  return std::nullopt;
}

std::string IpAddress::to_string() const {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text);
  return text;
}

// The source is left with -1, so its destructor closes nothing.
Stream::Stream(Stream&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Stream& Stream::operator=(Stream&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Stream::~Stream() {
  if (fd_ >= 0) ::close(fd_);
}

// Returns as soon as some bytes are there, perhaps fewer than the buffer holds; 0 means the peer
// has ended its sending side. Without a time-out or a stoppable token the poll is skipped and recv
// itself blocks.
std::expected<std::size_t, std::string> Stream::read(std::span<char> buffer,
                                                     std::optional<std::chrono::milliseconds> timeout,
                                                     std::stop_token stop) {
  if (timeout || stop.stop_possible()) {
    const Ready ready = tcp_wait(fd_, POLLIN, timeout, stop);
    if (ready != Ready::Yes) return std::unexpected(tcp_ready_text(ready));
  }
  while (true) {
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(tcp_errno_text(errno));
  }
}

// The time-out covers the whole buffer: with 1000 ms, a first read that takes 300 ms leaves 700 ms
// for the rest. On failure the bytes already received are gone from the stream, and the error
// doesn't say how many there were. An empty buffer succeeds without reading.
std::expected<void, std::string> Stream::read_exact(std::span<char> buffer,
                                                    std::optional<std::chrono::milliseconds> timeout,
                                                    std::stop_token stop) {
  const auto deadline = timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
  std::size_t done = 0;
  while (done < buffer.size()) {
    std::optional<std::chrono::milliseconds> left;
    if (deadline) {
      left = std::max(std::chrono::milliseconds(0),
                      std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()));
    }
    auto n = read(buffer.subspan(done), left, stop);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(std::string("early eof"));
    done += *n;
  }
  return {};
}

std::expected<void, std::string> Stream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer show up as an EPIPE error instead of a SIGPIPE that would
    // end the process. send may take only part of the bytes, hence the loop.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(tcp_errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Half-closes the connection: the peer reads end of stream, while this side can still receive.
void Stream::shutdown_write() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

// Tries the endpoints in order and returns the first that connects. The time-out applies to each
// one, so three silent endpoints at 5 s each take about 15 s. If all fail, the last error is
// returned.
std::expected<Stream, std::string> connect(const std::vector<Endpoint>& endpoints, std::chrono::milliseconds timeout) {
  std::string last = "no address to connect to";
  for (const auto& endpoint : endpoints) {
    auto stream = tcp_connect_one(endpoint, timeout);
    if (stream) return stream;
    last = stream.error();
  }
  return std::unexpected(last);
}

std::expected<Stream, std::string> connect_unix(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An equal length is refused too, which keeps a zero byte after the path: with Linux's 108-byte
  // sun_path, the longest path accepted is 107 bytes.
  if (path.native().size() >= sizeof address.sun_path) return std::unexpected(std::string("socket path too long"));
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  Stream stream(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!stream.valid()) return std::unexpected(tcp_errno_text(errno));
  if (::connect(stream.native_handle(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(tcp_errno_text(errno));
  }
  return stream;
}

Listener::Listener(int fd, std::uint16_t port, std::filesystem::path unix_path)
    : fd_(fd), port_(port), unix_path_(std::move(unix_path)) {}

// The path is taken along with the descriptor; otherwise the moved-from listener would unlink the
// socket file still in use here.
Listener::Listener(Listener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_), unix_path_(std::exchange(other.unix_path_, {})) {}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    port_ = other.port_;
    unix_path_ = std::exchange(other.unix_path_, {});
  }
  return *this;
}

Listener::~Listener() { release(); }

// Can be called repeatedly, as both members are reset. The socket file is removed here because
// closing a Unix socket leaves it on disk.
void Listener::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!unix_path_.empty()) ::unlink(unix_path_.c_str());
  unix_path_.clear();
}

std::expected<Listener, std::string> Listener::bind_loopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(tcp_errno_text(errno));
  // The port stays 0, so the kernel picks a free one; getsockname below reads back which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0) {
    // Saved first, since close may change errno.
    const int error = errno;
    ::close(fd);
    return std::unexpected(tcp_errno_text(error));
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(tcp_errno_text(error));
  }
  return Listener(fd, ntohs(address.sin_port), {});
}

std::expected<Listener, std::string> Listener::bind_unix(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) return std::unexpected(std::string("socket path too long"));
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  // The unlink that follows clears a file left by an earlier run, as bind fails with EADDRINUSE
  // when the path exists.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(tcp_errno_text(errno));
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(tcp_errno_text(error));
  }
  return Listener(fd, 0, path);
}

std::expected<Stream, std::string> Listener::accept(std::stop_token stop) {
  while (true) {
    const Ready ready = tcp_wait(fd_, POLLIN, std::nullopt, stop);
    if (ready != Ready::Yes) return std::unexpected(tcp_ready_text(ready));
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return Stream(fd);
    // These errors don't concern the listener: a signal, or a client that went away before it was
    // accepted. Waiting resumes for them, and other errors go to the caller.
    if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) return std::unexpected(tcp_errno_text(errno));
  }
}

// Copies bytes both ways until both sides have ended, stop is requested or an error occurs. The
// streams stay open on return and belong to the caller.
void relay(Stream& a, Stream& b, std::stop_token stop) {
  StopWake wake(stop);
  bool a_open = true;  // a still sends to b
  bool b_open = true;
  char buffer[16 * 1024];
  while (a_open || b_open) {
    // poll skips negative descriptors, so a finished side, or a missing stop eventfd, drops out
    // without shifting the indexes. Without this, a side at end of stream would stay readable and
    // spin the loop.
    pollfd fds[3] = {{a_open ? a.native_handle() : -1, POLLIN, 0},
                     {b_open ? b.native_handle() : -1, POLLIN, 0},
                     {wake.fd(), POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[2].revents) return;
    for (int side = 0; side < 2; ++side) {
      if (!fds[side].revents) continue;
      Stream& from = side == 0 ? a : b;
      Stream& to = side == 0 ? b : a;
      bool& open = side == 0 ? a_open : b_open;
      const ssize_t n = ::recv(from.native_handle(), buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      if (n == 0) {
        // Only this direction ends. The end of stream is passed on, so that a client which
        // half-closes after its request can still get the answer.
        open = false;
        to.shutdown_write();
        continue;
      }
      if (!to.write_all(std::string_view(buffer, static_cast<std::size_t>(n)))) return;
    }
  }
}

std::expected<std::vector<IpAddress>, std::string> SystemResolver::resolve(std::string_view host) const {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Asking for one socket type avoids getting each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  const std::string name(host);
  if (const int code = ::getaddrinfo(name.c_str(), nullptr, &hints, &results); code != 0) {
    return std::unexpected(std::string(::gai_strerror(code)));
  }
  std::vector<IpAddress> out;
  for (const addrinfo* it = results; it != nullptr; it = it->ai_next) {
    IpAddress address;
    if (it->ai_family == AF_INET) {
      std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in*>(it->ai_addr)->sin_addr, 4);
    } else if (it->ai_family == AF_INET6) {
      address.v6 = true;
      std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(it->ai_addr)->sin6_addr, 16);
    } else {
      continue;
    }
    // Drops duplicates but keeps the resolver's order, which connect follows when the endpoints
    // are built in the same order.
    if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
  }
  ::freeaddrinfo(results);
  return out;
}

}  // namespace vexo::net::tcp

/*
 * Speaks the server side of WebSocket by hand over loopback TCP. The acceptor thread in serve()
 * gives each client its own thread in run(), which completes the HTTP upgrade, decodes frames,
 * records binary messages and pings, and answers the first binary message as scripted. Calls from
 * the test thread, such as push() or drop(), go to the newest connection. mutex_ guards the
 * script, the records and the connection lists, while a separate mutex in each connection keeps
 * frames from different threads whole. Waiting tests are woken through changed_ on each new
 * connection and each record.
 */
#include "support/fake_gateway.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "common/base64.hpp"
#include "support/tls_front.hpp"

namespace vexo::test {

namespace {

// Opcodes sit in the low four bits of a frame's first byte; ws_frame() adds the final-frame bit
// 0x80, so a ping starts with 0x89.
constexpr std::uint8_t kText = 0x1;
constexpr std::uint8_t kBinary = 0x2;
constexpr std::uint8_t kClose = 0x8;
constexpr std::uint8_t kPing = 0x9;
constexpr std::uint8_t kPong = 0xA;

// Reads exactly n bytes, or fails when the socket ends or `stop` is requested.
bool read_exact(int fd, char* out, std::size_t n, const std::stop_token& stop) {
  std::size_t got = 0;
  while (got < n) {
    if (stop.stop_requested()) return false;
    pollfd watched{fd, POLLIN, 0};
    // The short timeout brings the loop back to the stop check even when the peer sends nothing.
    if (::poll(&watched, 1, 20) <= 0) continue;
    const ssize_t r = ::recv(fd, out + got, n - got, 0);
    // Zero is an orderly end and a negative value an error; in both cases `out` may already be
    // partly filled.
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// The WebSocket handshake proof: SHA-1 over the client's key plus the protocol's fixed GUID, in
// base64. The client checks it, so any change to the GUID makes the upgrade fail.
std::string accept_key(const std::string& key) {
  const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return common::base64::encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Borrows the length encoding of binary_header() and then overwrites the opcode byte. The mask bit
// stays clear because a server sends its frames unmasked.
std::string ws_frame(std::uint8_t opcode, std::string_view payload) {
  std::string out = FakeGateway::binary_header(payload.size());
  out[0] = static_cast<char>(0x80 | opcode);
  out.append(payload);
  return out;
}

}  // namespace

// Shared by the connection list, the thread in run() and callers of newest(). The descriptor stays
// open until the gateway's destructor has joined the threads, so a late write or shut() cannot hit
// a reused descriptor number.
struct FakeGateway::Connection {
  int fd = -1;
  int index = 0;
  std::mutex write_mutex;
  bool write(std::string_view bytes) {
    // Held for the whole message, so that a pong from run() cannot land in the middle of a frame
    // pushed by the test.
    const std::lock_guard lock(write_mutex);
    if (fd < 0) return false;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // MSG_NOSIGNAL turns a write to a departed client into an error instead of a SIGPIPE that
      // would end the test process. One call may take only part of the bytes, hence the loop.
      const ssize_t w = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (w <= 0) return false;
      sent += static_cast<std::size_t>(w);
    }
    return true;
  }
  // Shuts down without closing: a read waiting in run() wakes and ends, while the descriptor
  // number stays reserved.
  void shut() {
    const std::lock_guard lock(write_mutex);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
};

FakeGateway::FakeGateway() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname() reads back below.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0) {
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because serve() uses the listening socket at once. Clients that connect earlier
  // wait in the backlog.
  acceptor_ = std::jthread([this] { serve(); });
}

// The delegated constructor has already bound the plain port, so port_ is known when the TLS front
// is given it as its target.
FakeGateway::FakeGateway(const TestCertificates& certificates) : FakeGateway() {
  tls_ = std::make_unique<TlsFront>(port_, certificates);
}

// The order matters: the front stops first, then the acceptor is joined so that no connection can
// be added, then the connections are shut and their threads joined, and only then are their
// descriptors closed.
FakeGateway::~FakeGateway() {
  tls_.reset();
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  // Moved out of the member so that the join happens without mutex_; a thread still in record()
  // needs that lock and would deadlock otherwise.
  std::vector<std::jthread> threads;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& connection : connections_) connection->shut();
    threads.swap(threads_);
  }
  threads.clear();  // joins (each thread is also stopped)
  for (const auto& connection : connections_) ::close(connection->fd);
}

std::string FakeGateway::url(std::string_view host) const {
  if (tls_) return "wss://" + std::string(host) + ":" + std::to_string(tls_->port()) + "/ws";
  return "ws://" + std::string(host) + ":" + std::to_string(port_) + "/ws";
}

// The script is read when a connection's first binary message arrives, so this also affects an
// open connection that has not sent one yet.
void FakeGateway::answer(Auth auth, std::string payload) {
  const std::lock_guard lock(mutex_);
  auth_ = auth;
  auth_payload_ = std::move(payload);
}

void FakeGateway::ignore_pings(bool ignore) {
  const std::lock_guard lock(mutex_);
  ignore_pings_ = ignore;
}

// Builds a 47-byte header and the payload: version, type and flags in bytes 0 to 2, the big-endian
// payload length in 3 to 6, then two 16-byte ids from 7 and 23; the last eight bytes stay zero. A
// payload of 300 bytes gives 00 00 01 2C as its length.
std::string FakeGateway::frame(std::uint8_t type, std::string_view payload, std::uint8_t message_id,
                               std::uint8_t flags) {
  std::string out(47, '\0');
  out[0] = 1;
  out[1] = static_cast<char>(type);
  out[2] = static_cast<char>(flags);
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) out[3 + i] = static_cast<char>((n >> (8 * (3 - i))) & 0xFF);
  out[7 + 15] = static_cast<char>(message_id);  // message id ...000N
  out[23 + 15] = 0x0c;                          // conversation id ...000c
  out.append(payload);
  return out;
}

// Sizes up to 125 fit in the second byte; 126 and 127 there announce a two-byte or eight-byte
// big-endian length. A size of 300 gives 82 7E 01 2C.
std::string FakeGateway::binary_header(std::size_t size) {
  std::string out;
  out += static_cast<char>(0x80 | kBinary);
  if (size < 126) {
    out += static_cast<char>(size);
  } else if (size <= 0xFFFF) {
    out += static_cast<char>(126);
    out += static_cast<char>((size >> 8) & 0xFF);
    out += static_cast<char>(size & 0xFF);
  } else {
    out += static_cast<char>(127);
    for (int i = 7; i >= 0; --i) out += static_cast<char>((size >> (8 * i)) & 0xFF);
  }
  return out;
}

bool FakeGateway::push(std::string_view bytes) {
  const auto connection = newest();
  return connection && connection->write(ws_frame(kBinary, bytes));
}

// Adds no framing, and the lock covers one call only, so a pong may go out between two calls.
bool FakeGateway::push_raw(std::string_view bytes) {
  const auto connection = newest();
  return connection && connection->write(bytes);
}

bool FakeGateway::close() {
  const auto connection = newest();
  // The payload is the big-endian status 0x03E8, which is 1000, a normal closure.
  return connection && connection->write(ws_frame(kClose, std::string("\x03\xe8", 2)));
}

// True means that a connection existed, even one dropped before; it stays in the list and still
// counts in connections().
bool FakeGateway::drop() {
  const auto connection = newest();
  if (!connection) return false;
  connection->shut();
  return true;
}

int FakeGateway::connections() const {
  const std::lock_guard lock(mutex_);
  return static_cast<int>(connections_.size());
}

std::vector<GatewayReceived> FakeGateway::received() const {
  const std::lock_guard lock(mutex_);
  return received_;
}

std::vector<std::string> FakeGateway::frames(int connection) const {
  std::vector<std::string> out;
  for (const auto& item : received()) {
    if (item.connection == connection && !item.ping) out.push_back(item.data);
  }
  return out;
}

bool FakeGateway::wait_until(const std::function<bool(const std::vector<GatewayReceived>&, int)>& done,
                             std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return done(received_, static_cast<int>(connections_.size())); });
}

bool FakeGateway::wait_for_frames(int connection, std::size_t n, std::chrono::milliseconds timeout) const {
  return wait_until(
      [&](const std::vector<GatewayReceived>& all, int) {
        std::size_t count = 0;
        // The conditional covers the whole `&&` expression, so a binary message on this connection
        // adds 1 and anything else 0.
        for (const auto& item : all) count += item.connection == connection && !item.ping ? 1 : 0;
        return count >= n;
      },
      timeout);
}

std::shared_ptr<FakeGateway::Connection> FakeGateway::newest() const {
  const std::lock_guard lock(mutex_);
  return connections_.empty() ? nullptr : connections_.back();
}

void FakeGateway::record(GatewayReceived received) {
  {
    const std::lock_guard lock(mutex_);
    received_.push_back(std::move(received));
  }
  changed_.notify_all();
}

void FakeGateway::serve() {
  while (true) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Shutting down the listening socket in the destructor makes accept4() fail, which ends this
    // thread.
    if (fd < 0) return;
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    {
      // Index, list entry and thread are set under one lock, so the index is the list position
      // plus one and the new thread cannot record anything before its connection is listed.
      const std::lock_guard lock(mutex_);
      connection->index = static_cast<int>(connections_.size()) + 1;
      connections_.push_back(connection);
      threads_.emplace_back([this, connection](std::stop_token) { run(connection); });
    }
    changed_.notify_all();
  }
}

void FakeGateway::run(std::shared_ptr<Connection> connection) {
  const std::stop_token stop;  // the socket's shutdown ends every read
  std::string request;
  char byte = 0;
  // Reads one byte at a time so as not to take bytes beyond the blank line; a frame sent right
  // behind the request stays in the socket for the loop below.
  while (request.find("\r\n\r\n") == std::string::npos) {
    if (!read_exact(connection->fd, &byte, 1, stop)) return;
    request += byte;
  }
  std::string key;
  if (const auto at = request.find("Sec-WebSocket-Key: "); at != std::string::npos) {
    // 19 is the length of "Sec-WebSocket-Key: ", so the key runs from there to the end of its
    // line.
    key = request.substr(at + 19, request.find("\r\n", at) - at - 19);
  }
  connection->write(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      accept_key(key) + "\r\n\r\n");
  bool answered = false;
  while (true) {
    unsigned char head[2];
    if (!read_exact(connection->fd, reinterpret_cast<char*>(head), 2, stop)) return;
    const std::uint8_t opcode = head[0] & 0x0F;
    std::uint64_t size = head[1] & 0x7F;
    if (size >= 126) {
      unsigned char extended[8];
      const std::size_t n = size == 126 ? 2 : 8;
      if (!read_exact(connection->fd, reinterpret_cast<char*>(extended), n, stop)) return;
      size = 0;
      // Builds the big-endian length byte by byte: 01 2C becomes 1, then 256 + 44 = 300.
      for (std::size_t i = 0; i < n; ++i) size = (size << 8) | extended[i];
    }
    // An all-zero mask leaves the payload unchanged in the XOR below, so unmasked frames take the
    // same path.
    unsigned char mask[4] = {0, 0, 0, 0};
    if ((head[1] & 0x80) != 0 && !read_exact(connection->fd, reinterpret_cast<char*>(mask), 4, stop)) return;
    std::string payload(size, '\0');
    if (size > 0 && !read_exact(connection->fd, payload.data(), size, stop)) return;
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);

    if (opcode == kClose) {
      // Echoes only the two status bytes, without any reason text; an empty close gets an empty
      // one back.
      connection->write(ws_frame(kClose, payload.substr(0, 2)));
      return;
    }
    if (opcode == kPing) {
      bool ignore = false;
      {
        const std::lock_guard lock(mutex_);
        ignore = ignore_pings_;
      }
      // A ping is recorded once its pong is on the wire: a frame pushed after a test saw the ping arrives
      // behind the pong.
      const auto arrived = std::chrono::steady_clock::now();
      if (!ignore) connection->write(ws_frame(kPong, payload));
      record({connection->index, true, payload, arrived});
      continue;
    }
    // Other opcodes have been read in full, so the stream stays aligned, but they are neither
    // recorded nor answered.
    if (opcode != kBinary) continue;
    // Recorded before the answer is sent, so a test that sees the client authenticated also finds
    // its message here.
    record({connection->index, false, payload, std::chrono::steady_clock::now()});
    if (answered) continue;
    answered = true;
    Auth auth;
    std::string auth_payload;
    {
      // Copied out so that mutex_ is not held during a socket write that may block.
      const std::lock_guard lock(mutex_);
      auth = auth_;
      auth_payload = auth_payload_;
    }
    switch (auth) {
      case Auth::Ok:
        connection->write(ws_frame(kBinary, frame(2, auth_payload)));
        break;
      case Auth::Fail:
        connection->write(ws_frame(kBinary, frame(3, auth_payload)));
        break;
      case Auth::Text:
        connection->write(ws_frame(kText, auth_payload));
        break;
      case Auth::Delivery:
        connection->write(ws_frame(kBinary, frame(7, auth_payload)));
        break;
      case Auth::Silence:
        break;
    }
  }
}

}  // namespace vexo::test

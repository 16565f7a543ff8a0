/*
 * Implements the blocking loopback client of the server tests. Responses are read through buffer_:
 * fill appends whatever the socket delivers, and read_response cuts exactly one answer off the
 * front and leaves the rest for the next call, which is what makes pipelining work. closed_within
 * reads the socket directly and throws the bytes away, so it belongs after the last answer a test
 * wants.
 */
#include "raw_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace vexo::net::test {

namespace {

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts matter since tolower is undefined for negative char values.
bool raw_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::optional<std::string> RawResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (raw_iequals(key, name)) return value;
  }
  return std::nullopt;
}

RawConnection::RawConnection(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd_);
    // Marks the failed connection for connected() and keeps the destructor from closing the
    // descriptor twice.
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns writing to a
    // closed connection into an error instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool RawConnection::fill(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd waiting{fd_, POLLIN, 0};
  if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[16384];
  const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::optional<RawResponse> RawConnection::read_response(bool head_only, std::chrono::milliseconds timeout) {
  // One deadline covers head and body together, so a trickle of bytes cannot prolong the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t head_end;
  while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(deadline)) return std::nullopt;
  }
  RawResponse response;
  const std::string head = buffer_.substr(0, head_end);
  buffer_.erase(0, head_end + 4);
  std::size_t line_start = head.find("\r\n");
  const std::string status_line = head.substr(0, line_start);
  // In "HTTP/1.1 200 OK" the first space is at 8, so the three characters from 9 on are read. Text
  // without a number there makes stoi throw.
  response.status = std::stoi(status_line.substr(status_line.find(' ') + 1, 3));
  // line_start rests on the line break before the next header. On the last header line_end is
  // npos, so substr runs to the end of the head and the loop stops.
  while (line_start != std::string::npos) {
    line_start += 2;
    const auto line_end = head.find("\r\n", line_start);
    const std::string line = head.substr(line_start, line_end - line_start);
    const auto colon = line.find(':');
    std::string value = line.substr(colon + 1);
    // An empty value makes the search return npos, which erases nothing more than is there.
    value.erase(0, value.find_first_not_of(' '));
    response.headers.emplace_back(line.substr(0, colon), value);
    line_start = line_end;
  }
  const auto length = response.header("Content-Length");
  // Without a Content-Length the body counts as empty; chunked bodies are not decoded.
  const std::size_t body_size = head_only || !length ? 0 : std::stoul(*length);
  while (buffer_.size() < body_size) {
    if (!fill(deadline)) return std::nullopt;
  }
  response.body = buffer_.substr(0, body_size);
  buffer_.erase(0, body_size);
  return response;
}

bool RawConnection::closed_within(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd waiting{fd_, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The deadline may pass after the loop test; a negative timeout would make poll wait forever,
    // so it is raised to 0.
    if (::poll(&waiting, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
    // An orderly close gives 0 and a reset gives an error; both count as closed.
    if (n <= 0) return true;
  }
  return false;
}

}  // namespace vexo::net::test

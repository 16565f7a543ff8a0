#pragma once
// A plain TCP client on 127.0.0.1 for tests that must control the bytes on the wire: partial requests,
// pipelining, several requests on one connection, and noticing when the server closes.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexo::net::test {

struct RawResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Writes all bytes; false when the connection is gone.
  bool send(std::string_view bytes);
  // Reads one response; the body is framed by Content-Length (none when `head_only`). Empty on a closed
  // connection or when nothing complete arrives in time.
  std::optional<RawResponse> read_response(bool head_only = false,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // True when the server closes the connection within the timeout (bytes that arrive meanwhile are dropped).
  bool closed_within(std::chrono::milliseconds timeout);

 private:
  // Reads more bytes into buffer_; false on close, error or timeout.
  bool fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string buffer_;
};

}  // namespace vexo::net::test

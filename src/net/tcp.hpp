#pragma once
// A small blocking TCP layer for components that relay raw bytes (the sandbox's filtering proxies): IP
// addresses as plain values, a listener on 127.0.0.1:0 or a Unix socket path, streams with read, write and
// half-close, connecting to given addresses with a time-out, a two-way relay, and name resolution behind an
// interface. Every wait can be ended by a stop token.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::net::tcp {

struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four

  static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  // A literal "1.2.3.4" or "::1" (no brackets, no zone); nothing for anything else.
  static std::optional<IpAddress> parse(std::string_view literal);
  std::string to_string() const;
  bool operator==(const IpAddress&) const = default;
};

struct Endpoint {
  IpAddress address;
  std::uint16_t port = 0;
};

// A connected stream socket; closed on destruction. Move-only.
class Stream {
 public:
  Stream() = default;
  explicit Stream(int fd) : fd_(fd) {}
  Stream(Stream&& other) noexcept;
  Stream& operator=(Stream&& other) noexcept;
  ~Stream();

  bool valid() const { return fd_ >= 0; }
  int native_handle() const { return fd_; }

  // Bytes read into buffer (0 at end of stream). Fails with "timed out", "stopped" or the system's text.
  std::expected<std::size_t, std::string> read(std::span<char> buffer,
                                               std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                               std::stop_token stop = {});
  // Exactly buffer.size() bytes; "early eof" when the peer ends first.
  std::expected<void, std::string> read_exact(std::span<char> buffer,
                                              std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                              std::stop_token stop = {});
  std::expected<void, std::string> write_all(std::string_view bytes);
  // No more writes from this side; the peer reads end of stream.
  void shutdown_write();

 private:
  int fd_ = -1;
};

// Tries the endpoints in order, each for at most timeout; the last failure's text when none connects.
std::expected<Stream, std::string> connect(const std::vector<Endpoint>& endpoints, std::chrono::milliseconds timeout);
std::expected<Stream, std::string> connect_unix(const std::filesystem::path& path);

class Listener {
 public:
  // 127.0.0.1 with a port the system picks.
  static std::expected<Listener, std::string> bind_loopback();
  // A Unix stream socket at path (an existing file there is replaced); the file is removed with the listener.
  static std::expected<Listener, std::string> bind_unix(const std::filesystem::path& path);

  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  ~Listener();

  std::uint16_t port() const { return port_; }
  // The next connection; "stopped" once stop is requested.
  std::expected<Stream, std::string> accept(std::stop_token stop);

 private:
  Listener(int fd, std::uint16_t port, std::filesystem::path unix_path);
  void release();
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::filesystem::path unix_path_;
};

// Copies bytes both ways until both directions have ended (an ended direction half-closes the other
// side's writing end), a socket fails, or stop is requested.
void relay(Stream& a, Stream& b, std::stop_token stop = {});

// Name resolution; tests hand components a fake.
class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual std::expected<std::vector<IpAddress>, std::string> resolve(std::string_view host) const = 0;
};

// getaddrinfo: IPv4 and IPv6 stream addresses in the system's order, duplicates removed.
class SystemResolver final : public Resolver {
 public:
  std::expected<std::vector<IpAddress>, std::string> resolve(std::string_view host) const override;
};

}  // namespace vexo::net::tcp

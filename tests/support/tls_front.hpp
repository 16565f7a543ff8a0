#pragma once
// A TLS front for a plain fake peer: listens on 127.0.0.1, answers TLS with a test certificate and relays
// the decrypted bytes to 127.0.0.1:<backend port> unchanged, one thread per connection. Whatever the plain
// peer does (half a frame, a dropped socket) reaches the client the same way over TLS. A client that
// refuses the certificate never reaches the backend.
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/test_certificates.hpp"

namespace vexo::test {

class TlsFront {
 public:
  TlsFront(std::uint16_t backend_port, const TestCertificates& certificates);
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  struct Context;
  void serve();
  void relay(int client_fd, const std::stop_token& stop) const;

  std::uint16_t backend_port_;
  std::unique_ptr<Context> context_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<std::jthread> relays_;
  std::jthread acceptor_;
};

}  // namespace vexo::test

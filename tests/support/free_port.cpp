/*
 * Draws random candidates and probes each by binding a loopback TCP socket to it. The probe socket
 * is closed again before the port is returned, so nothing reserves it for the caller.
 */
#include "support/free_port.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace vexo::test {

namespace {

bool port_is_free(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A socket that cannot be created counts as a taken port, so if this keeps happening free_port
  // ends with 0.
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

}  // namespace

std::uint16_t free_port() {
  // Below the usual ephemeral range (32768-60999) and above the well-known and common service ports.
  constexpr std::uint16_t kFirst = 20000;
  constexpr std::uint16_t kLast = 32000;
  std::random_device seed;
  std::mt19937 random(seed());
  // Both bounds are included.
  std::uniform_int_distribution<int> pick(kFirst, kLast);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto port = static_cast<std::uint16_t>(pick(random));
    if (port_is_free(port)) return port;
  }
  return 0;
}

}  // namespace vexo::test

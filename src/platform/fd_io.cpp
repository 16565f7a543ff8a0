/*
 * Moves whole buffers through a descriptor, looping over short reads and writes and over calls
 * interrupted by signals. Before each read, read_exact goes through wait_readable, which polls the
 * descriptor together with an eventfd so that a stop request can end the wait. Writing has no such
 * wait and runs until the bytes are gone or an error comes.
 */
#include "platform/fd_io.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vexo::platform::fd_io {

namespace {

// Waits until fd is readable or stop is requested (an eventfd the stop callback signals wakes the poll).
std::expected<void, ReadEnd> wait_readable(int fd, std::stop_token stop) {
  // A token that can never be stopped needs no poll; the read itself then does the blocking.
  if (!stop.stop_possible()) return {};
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) return std::unexpected(ReadEnd::Failed);
  {
    // If stop was requested earlier, the callback runs inside this constructor, so the poll below
    // returns at once.
    std::stop_callback on_stop(stop, [wake] {
      const std::uint64_t one = 1;
      (void)!::write(wake, &one, sizeof one);
    });
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    while (true) {
      // A hang-up or error on fd also ends the poll; the read that follows then reports it.
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        ::close(wake);
        return std::unexpected(ReadEnd::Failed);
      }
      break;
    }
    // Stop wins even when input is ready as well, so no further bytes are taken after a request.
    if (fds[1].revents != 0 || stop.stop_requested()) {
      ::close(wake);
      return std::unexpected(ReadEnd::Stopped);
    }
  }
  ::close(wake);
  return {};
}

}  // namespace

std::expected<void, ReadEnd> read_exact(int fd, std::span<char> buffer, std::stop_token stop) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    if (auto ready = wait_readable(fd, stop); !ready) return ready;
    const ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
    // Bytes already read stay in the buffer, but the caller is not told how many.
    if (n == 0) return std::unexpected(ReadEnd::EndOfInput);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadEnd::Failed);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  // A reader that went away must give an error here, not end the process.
  static const bool ignore_sigpipe = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)ignore_sigpipe;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
    if (n == 0) return std::unexpected(std::string("write accepted no bytes"));
    // If 4 of 10 bytes were accepted, the next round offers the remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace vexo::platform::fd_io

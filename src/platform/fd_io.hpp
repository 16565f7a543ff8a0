#pragma once
// Blocking reads and writes on an open file descriptor (standard streams, pipes), where a read ends early
// when a stop token is triggered.
#include <expected>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

namespace vexo::platform::fd_io {

enum class ReadEnd {
  EndOfInput,  // the input ended before the buffer was full
  Stopped,     // the stop token was triggered
  Failed,      // the read failed
};

// Fills the whole buffer, waiting as long as it takes.
std::expected<void, ReadEnd> read_exact(int fd, std::span<char> buffer, std::stop_token stop = {});
// Writes every byte (retrying short writes); the system's text on failure. A closed reader is an error, never
// a signal.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

}  // namespace vexo::platform::fd_io

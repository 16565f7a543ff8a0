#pragma once
// Native-messaging frames on the relay's standard streams: a 4-byte length in the machine's byte order,
// then that many bytes of UTF-8 JSON.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace vexo::shell {

// The longest frame the relay takes from the extension (the browser's own limit toward a host).
inline constexpr std::uint32_t kMaxInboundFrame = 64 * 1024 * 1024;

struct InboundFrame {
  enum class Kind {
    Frame,      // body holds the frame
    Closed,     // the input ended or failed while the length was read
    TooLarge,   // length is above the limit; nothing of the body was read
    Truncated,  // the input ended inside the body
  };
  Kind kind = Kind::Closed;
  std::uint32_t length = 0;
  std::string body;
};

// Fills the whole span or answers false (end of input, failure, stop).
using ReadExact = std::function<bool(std::span<char>)>;

// Reads one frame; the body's buffer is made only after the length passed the limit.
InboundFrame read_native_frame(const ReadExact& read_exact, std::uint32_t limit = kMaxInboundFrame);
// The length prefix and the text.
std::string encode_native_frame(std::string_view text);

}  // namespace vexo::shell

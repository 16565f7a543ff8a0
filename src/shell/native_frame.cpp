/*
 * Reads and writes length-prefixed messages through a caller-supplied reader, leaving descriptors
 * and JSON to the caller.
 */
#include "shell/native_frame.hpp"

#include <cstring>

namespace vexo::shell {

InboundFrame read_native_frame(const ReadExact& read_exact, std::uint32_t limit) {
  InboundFrame frame;
  char prefix[4];
  // The kind is still its default, Closed, on this return.
  if (!read_exact(std::span<char>(prefix, 4))) return frame;
  std::memcpy(&frame.length, prefix, 4);
  if (frame.length > limit) {
    frame.kind = InboundFrame::Kind::TooLarge;
    return frame;
  }
  frame.body.resize(frame.length);
  if (!read_exact(std::span<char>(frame.body.data(), frame.body.size()))) {
    frame.kind = InboundFrame::Kind::Truncated;
    // Partly read bytes are dropped so they cannot pass for a message; length keeps the announced
    // size.
    frame.body.clear();
    return frame;
  }
  frame.kind = InboundFrame::Kind::Frame;
  return frame;
}

std::string encode_native_frame(std::string_view text) {
  const auto length = static_cast<std::uint32_t>(text.size());
  std::string out(4, '\0');
  std::memcpy(out.data(), &length, 4);
  out.append(text);
  return out;
}

}  // namespace vexo::shell

/*
 * Turns a frame type and payload into the bytes of one message, and takes a received message apart
 * again. Both directions use the same fixed offsets: version 0, type 1, flags 2, length 3, message
 * id 7, conversation id 23, sequence 39, payload 47. A change to one offset has to be made in both
 * functions. Failures come back as FrameError values, whose two numbers are turned into text only
 * when message() is called.
 */
#include "comm/corvanet/frame.hpp"

namespace vexo::comm::corvanet {

namespace {

std::uint64_t read_big_endian(std::string_view bytes) {
  std::uint64_t value = 0;
  // The cast to an unsigned byte matters: where char is signed, 0xFF would widen to all ones and
  // overwrite the higher bytes.
  for (const char byte : bytes) value = (value << 8) | static_cast<std::uint8_t>(byte);
  return value;
}

FrameId read_id(std::string_view bytes) {
  FrameId id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(bytes[i]);
  return id;
}

}  // namespace

std::string FrameError::message() const {
  switch (kind_) {
    case Kind::UnsupportedVersion:
      return "unsupported protocol version: got " + std::to_string(first_) + ", want " +
             std::to_string(kProtocolVersion);
    case Kind::PayloadTooLarge:
      return "payload exceeds maximum size (" + std::to_string(first_) + " > " + std::to_string(kMaxPayload) + ")";
    case Kind::ShortRead:
      return "short read: need " + std::to_string(first_) + " bytes, got " + std::to_string(second_);
  }
  return {};
}

std::expected<std::string, FrameError> encode_frame(FrameType type, std::string_view payload) {
  if (payload.size() > kMaxPayload) return std::unexpected(FrameError::payload_too_large(payload.size()));
  // The zero fill supplies the flags, both ids and the sequence, which are not written below.
  std::string frame(kHeaderSize + payload.size(), '\0');
  frame[0] = static_cast<char>(kProtocolVersion);
  frame[1] = static_cast<char>(type);
  const auto n = static_cast<std::uint32_t>(payload.size());
  // Most significant byte first: a payload of 300 bytes (0x012C) puts 00 00 01 2C at offsets 3 to
  // 6.
  for (int i = 0; i < 4; ++i) frame[3 + i] = static_cast<char>((n >> (8 * (3 - i))) & 0xFF);
  payload.copy(frame.data() + kHeaderSize, payload.size());
  return frame;
}

std::expected<Frame, FrameError> decode_frame(std::string_view message) {
  // Every fixed-offset read below relies on this check.
  if (message.size() < kHeaderSize) return std::unexpected(FrameError::short_read(kHeaderSize, message.size()));
  const auto version = static_cast<std::uint8_t>(message[0]);
  if (version != kProtocolVersion) return std::unexpected(FrameError::unsupported_version(version));
  const auto length = static_cast<std::uint32_t>(read_big_endian(message.substr(3, 4)));
  if (length > kMaxPayload) return std::unexpected(FrameError::payload_too_large(length));
  if (message.size() < kHeaderSize + length) {
    return std::unexpected(FrameError::short_read(kHeaderSize + length, message.size()));
  }
  Frame frame;
  frame.header.version = version;
  frame.header.type = static_cast<std::uint8_t>(message[1]);
  frame.header.flags = static_cast<std::uint8_t>(message[2]);
  frame.header.payload_length = length;
  frame.header.message_id = read_id(message.substr(7, 16));
  frame.header.conversation_id = read_id(message.substr(23, 16));
  frame.header.sequence = read_big_endian(message.substr(39, 8));
  // Still points into the caller's message, so that buffer must outlive the frame.
  frame.payload = message.substr(kHeaderSize, length);
  return frame;
}

std::string format_id(const FrameId& id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < id.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[id[i] >> 4];
    out += kHex[id[i] & 0x0F];
  }
  return out;
}

}  // namespace vexo::comm::corvanet

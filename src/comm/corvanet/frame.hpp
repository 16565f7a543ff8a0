#pragma once
// The frame format of the cloud comms gateway: every WebSocket binary message carries one frame, a 47-byte
// header (integers big-endian) and a payload of at most 32768 bytes of JSON, optionally one zstd stream.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vexo::comm::corvanet {

inline constexpr std::size_t kHeaderSize = 47;
inline constexpr std::uint32_t kMaxPayload = 32768;
inline constexpr std::uint8_t kProtocolVersion = 1;
inline constexpr std::uint8_t kFlagZstd = 0x01;

// The type byte. 4 names both directions: the client's JOIN and the gateway's JOIN_OK.
enum class FrameType : std::uint8_t {
  Connect = 1,
  AuthOk = 2,
  AuthFail = 3,
  Join = 4,
  JoinOk = 4,
  Send = 6,
  Delivery = 7,
  Replay = 12,
};

using FrameId = std::array<std::uint8_t, 16>;

struct FrameHeader {
  std::uint8_t version = kProtocolVersion;
  std::uint8_t type = 0;  // compared with FrameType; any value may arrive
  std::uint8_t flags = 0;
  std::uint32_t payload_length = 0;
  FrameId message_id{};
  FrameId conversation_id{};
  std::uint64_t sequence = 0;
};

// A received frame: the header and a view of exactly payload_length bytes of the message it was taken from.
struct Frame {
  FrameHeader header;
  std::string_view payload;
};

// The error of the frame codec, with the display text that reaches the caller.
class FrameError {
 public:
  enum class Kind { UnsupportedVersion, PayloadTooLarge, ShortRead };

  static FrameError unsupported_version(std::uint8_t got) { return FrameError(Kind::UnsupportedVersion, got, 0); }
  static FrameError payload_too_large(std::uint64_t size) { return FrameError(Kind::PayloadTooLarge, size, 0); }
  static FrameError short_read(std::uint64_t need, std::uint64_t got) { return FrameError(Kind::ShortRead, need, got); }

  Kind kind() const { return kind_; }
  // "unsupported protocol version: got {got}, want 1", "payload exceeds maximum size ({n} > 32768)",
  // "short read: need {need} bytes, got {got}".
  std::string message() const;
  bool operator==(const FrameError&) const = default;

 private:
  FrameError(Kind kind, std::uint64_t first, std::uint64_t second) : kind_(kind), first_(first), second_(second) {}
  Kind kind_;
  std::uint64_t first_;
  std::uint64_t second_;
};

// One client frame: version 1, no flags, zero ids and sequence, in one allocation of 47 + n bytes.
// PayloadTooLarge when the payload exceeds 32768 bytes.
std::expected<std::string, FrameError> encode_frame(FrameType type, std::string_view payload);

// Takes one received message apart without copying: the version is checked before any length, bytes beyond
// the declared payload are ignored.
std::expected<Frame, FrameError> decode_frame(std::string_view message);

// The id in its 36-character hyphenated lower-case hexadecimal form.
std::string format_id(const FrameId& id);

}  // namespace vexo::comm::corvanet

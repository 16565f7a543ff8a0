/*
 * Pins the binary layout of a frame from both sides. Hand-built messages go through decode_frame
 * to check its limits, its error texts and the place of each header field, and encode_frame output
 * is compared byte by byte and then decoded again. The header takes 47 bytes and the payload at
 * most 32768.
 */
#include "comm/corvanet/frame.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vexo::comm::corvanet {
namespace {

// A message with the given header bytes and `present` payload bytes after the header.
std::string message(std::uint8_t version, std::uint32_t declared, std::size_t present, std::uint8_t type = 7) {
  // The payload keeps the 'x' filling, while the header bytes are overwritten below.
  std::string out(kHeaderSize + present, 'x');
  out[0] = static_cast<char>(version);
  out[1] = static_cast<char>(type);
  out[2] = 0;
  // The length goes in with its highest byte first: 32769 is 0x8001, so bytes 3 to 6 become 00 00
  // 80 01.
  for (int i = 0; i < 4; ++i) out[3 + i] = static_cast<char>((declared >> (8 * (3 - i))) & 0xFF);
  for (std::size_t i = 7; i < kHeaderSize; ++i) out[i] = 0;
  return out;
}

// Some cases break two rules at once to fix the order of the checks. Version 2 with 100 declared
// bytes missing reports the version, and 32769 declared with 3 present reports the size limit, not
// a short read.
TEST(FrameTest, DecodeChecksInOrderAndNamesTheFault) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;  // empty: decodes
    std::size_t payload = 0;
  };
  const Case cases[] = {
      {"empty", "", "short read: need 47 bytes, got 0"},
      {"46 bytes", std::string(46, '\x01'), "short read: need 47 bytes, got 46"},
      {"header only", message(1, 0, 0), "", 0},
      {"version 2 before any length", message(2, 100, 0), "unsupported protocol version: got 2, want 1"},
      {"declared 32769", message(1, 32769, 3), "payload exceeds maximum size (32769 > 32768)"},
      {"declared 32768", message(1, 32768, 32768), "", 32768},
      {"declared 20, 10 present", message(1, 20, 10), "short read: need 67 bytes, got 57"},
      {"declared 100 in 120 bytes", message(1, 100, 73), "short read: need 147 bytes, got 120"},
      {"extra bytes ignored", message(1, 100, 153), "", 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frame = decode_frame(c.bytes);
    if (!c.error.empty()) {
      ASSERT_FALSE(frame.has_value());
      EXPECT_EQ(frame.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(frame.has_value()) << frame.error().message();
    EXPECT_EQ(frame->payload.size(), c.payload);
    EXPECT_EQ(frame->header.payload_length, c.payload);
    // The decoded payload points into the input, so the message bytes must stay alive as long as
    // the frame is used.
    EXPECT_EQ(frame->payload.data(), c.bytes.data() + kHeaderSize);  // a view, not a copy
  }
}

TEST(FrameTest, HeaderFieldsAreBigEndian) {
  std::string bytes = message(1, 16, 16, 4);
  bytes[2] = 0x03;
  for (int i = 0; i < 16; ++i) bytes[7 + i] = static_cast<char>(i);
  // The two ids take 16 bytes each, at 7 and 23, and the sequence takes the last 8 at 39. Byte 38
  // therefore ends the conversation id, and byte 45 is the second lowest of the sequence, worth
  // 256.
  bytes[23 + 15] = 0x2a;
  bytes[39 + 6] = 0x01;  // sequence 00 .. 01 00
  const auto frame = decode_frame(bytes);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->header.payload_length, 16u);
  EXPECT_EQ(frame->header.sequence, 256u);
  EXPECT_EQ(frame->header.type, 4);
  EXPECT_EQ(frame->header.flags, 3);
  EXPECT_EQ(format_id(frame->header.message_id), "00010203-0405-0607-0809-0a0b0c0d0e0f");
  EXPECT_EQ(format_id(frame->header.conversation_id), "00000000-0000-0000-0000-00000000002a");
}

TEST(FrameTest, EncodeBuildsAClientFrameAndRefusesOversizedPayloads) {
  const std::string json(60, 'j');
  const auto frame = encode_frame(FrameType::Connect, json);
  ASSERT_TRUE(frame.has_value());
  ASSERT_EQ(frame->size(), 107u);
  // The explicit length 7 is needed because the literal holds zero bytes, at which a plain C
  // string would end. The last byte 0x3c is the payload length 60, and 47 + 60 gives the 107
  // above.
  EXPECT_EQ(frame->substr(0, 7), std::string("\x01\x01\x00\x00\x00\x00\x3c", 7));
  EXPECT_EQ(frame->substr(7, 40), std::string(40, '\0'));
  EXPECT_EQ(frame->substr(47), json);

  const auto largest = encode_frame(FrameType::Send, std::string(32768, 'a'));
  ASSERT_TRUE(largest.has_value());
  // The limit counts the payload alone: 32768 + 47 header bytes are still accepted.
  EXPECT_EQ(largest->size(), 32815u);
  const auto round_trip = decode_frame(*largest);
  ASSERT_TRUE(round_trip.has_value());
  EXPECT_EQ(round_trip->header.type, static_cast<std::uint8_t>(FrameType::Send));

  const auto too_big = encode_frame(FrameType::Send, std::string(32769, 'a'));
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error().message(), "payload exceeds maximum size (32769 > 32768)");
}

}  // namespace
}  // namespace vexo::comm::corvanet

/*
 * Checks how payload_bytes turns a frame's payload into plain bytes. With the zstd flag set, the
 * payload is decompressed up to kMaxDecompressed; without it, the bytes come back unchanged. The
 * helpers build real zstd data and wrap it in a frame, and a table pairs each payload with its
 * expected text or with failure.
 */
#include "comm/corvanet/frame_payload.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <string>

namespace vexo::comm::corvanet {
namespace {

std::string compress(std::string_view text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  const std::size_t size = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
  // The buffer starts at the worst-case size from ZSTD_compressBound, so it is cut to the bytes
  // really written; leftover zeros would otherwise follow the frame.
  out.resize(size);
  return out;
}

// The frame keeps a view, so the text passed in must outlive it.
Frame zstd_frame(std::string_view payload) {
  Frame frame;
  frame.header.flags = kFlagZstd | 0x80;  // bits other than bit 0 are ignored
  frame.payload = payload;
  return frame;
}

TEST(FramePayloadTest, DecompressesWithinTheCapAndRefusesBeyondIt) {
  const std::string text = R"({"senderId":"s","stream":"dm","content":"hello"})";
  const std::string one = compress(text);
  const std::string two = one + compress("!");  // frames back to back
  const std::string cap_exact = compress(std::string(kMaxDecompressed, 'a'));
  const std::string cap_over = compress(std::string(kMaxDecompressed + 1, 'a'));
  struct Case {
    const char* name;
    std::string payload;
    std::optional<std::string> expected;  // none: fails
  };
  const Case cases[] = {
      {"one frame", one, text},
      {"two frames", two, text + "!"},
      {"exactly the cap", cap_exact, std::string(kMaxDecompressed, 'a')},
      {"one byte over the cap", cap_over, std::nullopt},
      {"truncated", one.substr(0, one.size() - 3), std::nullopt},
      {"not zstd", "plain text", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = payload_bytes(zstd_frame(c.payload));
    if (c.expected) {
      ASSERT_TRUE(bytes.has_value()) << bytes.error();
      EXPECT_EQ(*bytes, *c.expected);
    } else {
      EXPECT_FALSE(bytes.has_value());
    }
  }
}

TEST(FramePayloadTest, UncompressedPayloadIsTakenAsItIs) {
  Frame frame;
  // Bit 1 is set and bit 0 clear: a nonzero flags byte alone must not start decompression.
  frame.header.flags = 0x02;
  frame.payload = "raw bytes";
  EXPECT_EQ(payload_bytes(frame).value(), "raw bytes");
}

}  // namespace
}  // namespace vexo::comm::corvanet

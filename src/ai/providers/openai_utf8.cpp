/*
 * The scan alternates between jumping over ASCII runs and checking one multi-byte character at a
 * time, and stops at the first character it cannot accept. The position moves only past whole
 * characters, so the reported length never splits one.
 */
#include "ai/providers/openai_utf8.hpp"

#include <cstdint>
#include <cstring>

namespace vexo::ai::providers {

std::size_t skip_ascii(std::string_view bytes, std::size_t from) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t pos = from;
  for (std::uint64_t word = 0; pos + sizeof word <= bytes.size(); pos += sizeof word) {
    std::memcpy(&word, bytes.data() + pos, sizeof word);
    // This tells only that one of the eight bytes is not ASCII; the byte loop below finds which
    // one and also covers a remainder shorter than eight.
    if ((word & kHighBits) != 0) break;
  }
  while (pos < bytes.size() && static_cast<unsigned char>(bytes[pos]) < 0x80) ++pos;
  return pos;
}

Utf8Scan scan_utf8(std::string_view bytes) {
  const std::size_t n = bytes.size();
  std::size_t pos = 0;
  while (pos < n) {
    pos = skip_ascii(bytes, pos);
    if (pos == n) break;
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    // Length and the allowed range of the second byte (which rules out overlong forms and surrogates).
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return {pos, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
      // Bytes are judged in order before the end is reported: E2 82 at the end is incomplete,
      // while E2 28 is invalid.
      if (pos + i >= n) return {pos, true};
      const auto next = static_cast<unsigned char>(bytes[pos + i]);
      if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return {pos, false};
    }
    pos += length;
  }
  return {n, false};
}

}  // namespace vexo::ai::providers

/*
 * Draws bytes from OpenSSL and turns them into text: tokens and UUIDs both come from bytes()
 * followed by hex::encode(), whose other overloads forward to the pointer one. A failing generator
 * ends the process, so callers have no error to handle.
 */
#include "common/random.hpp"

#include <openssl/rand.h>

#include <cstdlib>

namespace vexo::common::random {

std::vector<std::uint8_t> bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  // OpenSSL's generator is seeded from the OS; failure here means the machine cannot produce secrets at all.
  if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) std::abort();
  return out;
}

std::string hex_token(std::size_t n) { return hex::encode(bytes(n)); }

std::string uuid_v4() {
  auto b = bytes(16);
  // The high nibble of byte 6 becomes the version, 4, and the top two bits of byte 8 become binary
  // 10, the variant. A random 0xC7 in byte 8 turns into 0x87; the other 122 bits stay random.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  const std::string h = hex::encode(b);
  // The 32 digits are cut into groups of 8, 4, 4, 4 and 12.
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

}  // namespace vexo::common::random

namespace vexo::common::hex {

std::string encode(const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0F];
  }
  return out;
}

std::string encode(const std::vector<std::uint8_t>& data) { return encode(data.data(), data.size()); }

std::string encode(std::string_view data) {
  return encode(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

// Empty text is valid and gives an empty vector, which differs from the nullopt of a failure.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = nibble(text[i]);
    const int lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "aF" gives 10 and 15, hence 0xAF.
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace vexo::common::hex

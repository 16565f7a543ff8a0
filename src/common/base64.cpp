/*
 * One encoder and one decoder serve both variants, told apart by the alphabet and by whether "="
 * padding is used. Both move bits through an integer, 8 to a byte and 6 to a symbol. The decoder
 * is strict and returns an error text instead of partial output.
 */
#include "common/base64.hpp"

#include <array>

namespace vexo::common::base64 {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string b64_encode(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  // Rounds up to whole groups of four: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form one 24-bit number that is cut into four 6-bit indexes, so "Man" becomes
    // "TWFu". Going through unsigned char keeps bytes above 127 from being sign-extended.
    const auto n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                   static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    out += alphabet[n >> 6 & 63];
    out += alphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One leftover byte needs two symbols and two bytes need three, with the unused low bits zero:
  // "M" gives "TQ==" and "Ma" gives "TWE=" when padded.
  if (rest > 0) {
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    if (rest == 2) out += alphabet[n >> 6 & 63];
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

std::expected<std::string, std::string> b64_decode(std::string_view text, const char* alphabet, bool pad) {
  std::array<int, 256> value{};
  // Zero is the value of 'A', so symbols outside the alphabet need -1.
  value.fill(-1);
  for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(alphabet[i])] = i;

  std::size_t data_len = text.size();
  if (pad) {
    // At most two trailing "=" are taken off below. "A===" therefore keeps one, which is refused
    // as byte 61 at offset 1.
    if (text.size() % 4 != 0) return std::unexpected("invalid padding");
    while (data_len > 0 && text.size() - data_len < 2 && text[data_len - 1] == '=') --data_len;
  } else if (text.size() % 4 == 1) {
    // A lone last symbol carries 6 bits, too few for a byte.
    return std::unexpected("invalid length");
  }
  std::string out;
  out.reserve(data_len / 4 * 3 + 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_len; ++i) {
    const int v = value[static_cast<unsigned char>(text[i])];
    if (v < 0) {
      return std::unexpected("invalid byte " + std::to_string(static_cast<unsigned char>(text[i])) + ", offset " +
                             std::to_string(i) + ".");
    }
    // Old bits fall off the top of the unsigned value harmlessly, since at most the low 12 are
    // still needed.
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xFF);
    }
  }
  // Canonical form only: the bits left over after the last full byte must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    // "TR==" ends here: 'R' is 17, whose low four bits are 0001, while "TQ==" leaves 0000 and
    // decodes to "M".
    return std::unexpected("invalid last symbol " + std::to_string(static_cast<unsigned char>(text[data_len - 1])) +
                           ", offset " + std::to_string(data_len - 1) + ".");
  }
  if (data_len % 4 == 1) return std::unexpected("invalid padding");
  return out;
}

}  // namespace

std::string encode(std::string_view bytes) { return b64_encode(bytes, kStandard, true); }
std::string encode_url(std::string_view bytes) { return b64_encode(bytes, kUrl, false); }
std::expected<std::string, std::string> decode(std::string_view text) { return b64_decode(text, kStandard, true); }
// Padding is not accepted in this variant: "=" is outside the alphabet and is refused as an
// invalid byte.
std::expected<std::string, std::string> decode_url(std::string_view text) { return b64_decode(text, kUrl, false); }

}  // namespace vexo::common::base64

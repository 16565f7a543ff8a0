#pragma once
// Cryptographically secure random values (OpenSSL's RAND_bytes) and their text forms.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::common::random {

// n bytes from the secure generator.
std::vector<std::uint8_t> bytes(std::size_t n);
// n secure random bytes written as 2n lower-case hexadecimal characters.
std::string hex_token(std::size_t n);
// A version-4 UUID in lower-case hyphenated form (36 characters).
std::string uuid_v4();

}  // namespace vexo::common::random

namespace vexo::common::hex {

// Lower-case hexadecimal, high nibble first.
std::string encode(const std::uint8_t* data, std::size_t size);
std::string encode(const std::vector<std::uint8_t>& data);
std::string encode(std::string_view data);
// Decodes hexadecimal of either case; nothing for an odd length or a non-hex character.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace vexo::common::hex

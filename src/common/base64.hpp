#pragma once
// Base64 in the standard alphabet with padding (RFC 4648 section 4) and the URL-safe alphabet without
// padding (section 5, as JSON Web Tokens use it). Decoding accepts only the canonical form.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vexo::common::base64 {

std::string encode(std::string_view bytes);
std::string encode_url(std::string_view bytes);
// Errors describe the fault ("invalid byte 32, offset 4.", "invalid padding", "invalid last symbol ...").
std::expected<std::string, std::string> decode(std::string_view text);
std::expected<std::string, std::string> decode_url(std::string_view text);

}  // namespace vexo::common::base64

#pragma once
// Unicode text helpers over ICU. Every component that trims, lower-cases or classifies characters uses
// these, so that "white space" and "letter" mean the same thing everywhere.
#include <optional>
#include <string>
#include <string_view>

namespace vexo::common::text {

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);
// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// Removes Unicode White_Space characters from both ends (the input must be UTF-8).
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Full Unicode lower-casing (language-neutral, may change the length: "İ" becomes "i̇").
std::string to_lower(std::string_view text);
// Replaces every occurrence of `from` (bytes) in one forward pass: text the replacement brings in is never
// searched again. An empty `from` changes nothing.
void replace_all(std::string& text, std::string_view from, std::string_view to);
// The longest prefix of at most max_bytes that does not cut a UTF-8 character in two.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);
// Full Unicode upper-casing (language-neutral).
std::string to_upper(std::string_view text);

// Decodes the code point at byte offset pos and advances pos past it; nothing for an invalid sequence
// (pos then advances by one byte) or at the end.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t code_point);

// Character classes in the Unicode sense.
bool is_whitespace(char32_t c);    // White_Space property
bool is_alphabetic(char32_t c);    // Alphabetic property
bool is_numeric(char32_t c);       // general categories Nd, Nl, No
bool is_alphanumeric(char32_t c);  // alphabetic or numeric
bool is_digit(char32_t c);         // general category Nd

}  // namespace vexo::common::text

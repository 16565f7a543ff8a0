/*
 * Validation, repair and trimming step through the bytes with next_code_point, which wraps ICU's
 * decoder and moves a byte offset. Case mapping repairs ill-formed input before handing it to ICU,
 * and to_lower has a shorter path for pure ASCII. The trimming and prefix functions return views
 * into the caller's text, so that text must outlive their results.
 */
#include "common/text.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vexo::common::text {

namespace {

using CaseMapper = void (*)(const char*, uint32_t, icu::StringPiece, icu::ByteSink&, icu::Edits*, UErrorCode&);

// ICU maps the UTF-8 bytes directly (no trip through UTF-16); ill-formed bytes become U+FFFD first.
std::string text_map_case(std::string_view input, CaseMapper mapper) {
  // Owns the repaired bytes that text then views, so it has to live until the mapping is done.
  std::string lossy;
  std::string_view text = input;
  if (!is_valid_utf8(input)) {
    lossy = to_utf8_lossy(input);
    text = lossy;
  }
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale is the language-neutral root mapping.
  mapper("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr, status);
  // If ICU reports an error, the caller gets the input back unmapped, ill-formed bytes included.
  if (U_FAILURE(status)) return std::string(input);
  return out;
}

}  // namespace

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos) {
  // The end of the text and an ill-formed sequence both return nothing; they differ in that pos
  // stays put at the end. Loops that test pos against the size first can read nothing as
  // ill-formed.
  if (pos >= text.size()) return std::nullopt;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = static_cast<int32_t>(pos);
  UChar32 cp = 0;
  // The macro advances i itself and sets cp negative for an ill-formed sequence.
  U8_NEXT(bytes, i, static_cast<int32_t>(text.size()), cp);
  if (cp < 0) {
    // ICU skips a maximal ill-formed subsequence; report one error and resume after it.
    pos = static_cast<std::size_t>(i);
    return std::nullopt;
  }
  pos = static_cast<std::size_t>(i);
  return static_cast<char32_t>(cp);
}

// The lead byte carries the length mark and the highest bits, and each following byte carries six
// more. U+20AC takes the three-byte branch and becomes E2 82 AC. The range of cp is not checked
// here.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid_utf8(std::string_view bytes) {
  // Runs of ASCII (most text) are skipped eight bytes at a time; every other byte goes through the decoder.
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    while (bytes.size() - pos >= 8) {
      std::uint64_t word = 0;
      // Copied rather than read through a cast pointer, because pos need not be aligned for a
      // 64-bit read.
      std::memcpy(&word, bytes.data() + pos, sizeof word);
      // A set high bit means a non-ASCII byte somewhere in these eight. The code below then takes
      // one character, and the outer loop tries a whole word again from there.
      if ((word & kHighBits) != 0) break;
      pos += 8;
    }
    if (pos >= bytes.size()) break;
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    if (!next_code_point(bytes, pos)) return false;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    if (const auto cp = next_code_point(bytes, pos)) {
      out.append(bytes.substr(start, pos - start));
    } else {
      // U+FFFD in UTF-8, once for each sequence the decoder rejects rather than for each byte:
      // "a", E2 82, "b" gives "a", one U+FFFD and "b".
      out += "\xEF\xBF\xBD";
    }
  }
  return out;
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Decoding moves a copy of the offset, so that the first character to keep is not skipped.
    std::size_t next = pos;
    const auto cp = next_code_point(text, next);
    if (!cp || !is_whitespace(*cp)) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    const auto cp = next_code_point(text, pos);
    // The decoded character must end exactly at end. For a space followed by a stray 0x80, the
    // step back reaches the space, but decoding stops one byte short, so nothing is trimmed.
    if (!cp || pos != end || !is_whitespace(*cp)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string to_lower(std::string_view text) {
  // ASCII text lower-cases letter by letter exactly as the full mapping does, without the trip through UTF-16.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  return text_map_case(text, icu::CaseMap::utf8ToLower);
}
std::string to_upper(std::string_view text) { return text_map_case(text, icu::CaseMap::utf8ToUpper); }

bool is_whitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }
bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0; }
// Wider than is_digit: a Roman numeral sign or a fraction such as ½ counts here but not there.
bool is_numeric(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}
bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }
bool is_digit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte left out; while it is a continuation byte, the cut lies inside a
  // character. For "a€" and a limit of 3, end moves from 3 to 1, leaving "a".
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty pattern is found at every position without moving start, so the loop below would not
  // end.
  if (from.empty()) return;
  std::size_t at = text.find(from);
  if (at == std::string::npos) return;
  // Built anew rather than replaced in place: each in-place replacement would move the whole tail.
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (; at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out.append(to);
    // The search resumes behind the match in the original text, so matches do not overlap:
    // replacing "aa" by "b" in "aaa" gives "ba".
    start = at + from.size();
  }
  out.append(text, start, std::string::npos);
  // The text stays unchanged until here, so from and to may be views into it.
  text = std::move(out);
}

}  // namespace vexo::common::text

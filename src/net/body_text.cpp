/*
 * Converts a response body to UTF-8 by the charset label in its Content-Type header, with lossy
 * UTF-8 decoding for a missing or unlisted label.
 */
#include "net/body_text.hpp"

#include "common/text.hpp"

namespace vexo::net {

namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // A Latin-1 byte equals its code point, so 0xE9 is appended as U+00E9, two bytes in UTF-8.
  for (const unsigned char c : bytes) common::text::append_utf8(out, c);
  return out;
}

}  // namespace

std::string body_text(const HttpResponseHead& head, std::string_view bytes) {
  const std::string content_type = lower_ascii(head.header("content-type").value_or(""));
  const auto charset_at = content_type.find("charset=");
  if (charset_at != std::string::npos) {
    // Skips the 8 characters of "charset=" and cuts at the next semicolon, so charset="latin1";
    // x=y leaves the quoted label, whose quotes are dropped next.
    std::string_view charset = std::string_view(content_type).substr(charset_at + 8);
    charset = charset.substr(0, charset.find(';'));
    if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"')
      charset = charset.substr(1, charset.size() - 2);
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "latin-1" || charset == "windows-1252") {
      return latin1_to_utf8(bytes);
    }
  }
  return common::text::to_utf8_lossy(bytes);
}

}  // namespace vexo::net

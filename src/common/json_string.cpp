/*
 * Turns text into a quoted JSON string literal, appended to a caller's buffer or returned as a new
 * string, and repairs the input first when it is not valid UTF-8.
 */
#include "common/json_string.hpp"

#include "common/text.hpp"

namespace vexo::common {

namespace {

// Plain stretches are copied whole: run marks where the pending one starts and moves past each
// escaped byte.
void json_string_escape_valid(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.substr(run));
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  if (text::is_valid_utf8(text)) {
    json_string_escape_valid(out, text);
  } else {
    json_string_escape_valid(out, text::to_utf8_lossy(text));
  }
  out += '"';
}

std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_json_string(out, text);
  return out;
}

}  // namespace vexo::common

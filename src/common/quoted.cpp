/*
 * Builds the quoted form in one pass: the decoder moves pos past one piece of text, and that piece
 * is then either copied as its original bytes, from start to pos, or replaced by an escape.
 */
#include "common/quoted.hpp"

#include "common/text.hpp"

namespace vexo::common {

namespace {

bool quoted_needs_escape(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0xFFFE || cp == 0xFFFF;
}

// Writes the low digits * 4 bits of cp, highest nibble first, keeping leading zeros: 0x7 with two
// digits gives "07".
void quoted_append_hex(std::string& out, char32_t cp, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

}  // namespace

std::string double_quoted(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const auto cp = text::next_code_point(text, pos);
    if (!cp) {
      out += text.substr(start, pos - start);
      continue;
    }
    switch (*cp) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\0':
        out += "\\0";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      default:
        if (!quoted_needs_escape(*cp)) {
          out += text.substr(start, pos - start);
        } else if (*cp <= 0xFF) {
          out += "\\x";
          quoted_append_hex(out, *cp, 2);
        } else {
          // Four digits are enough, since the escaped code points above 0xFF end at 0xFFFF.
          out += "\\u";
          quoted_append_hex(out, *cp, 4);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace vexo::common

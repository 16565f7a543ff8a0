#pragma once
// Reads a PowerShell string literal back the way PowerShell does, so tests can show that agent text placed in a
// generated script stays data: the value read must be the text put in, and the literal must end where the
// builder closed it.
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

namespace vexo::test {

struct PsLiteral {
  std::string value;
  std::size_t end = 0;  // the index just past the closing quote
};

namespace ps_detail {

// The length of the quote character at pos when it is one of `quotes`, else 0.
template <std::size_t N>
std::size_t quote_at(std::string_view text, std::size_t pos, const std::array<std::string_view, N>& quotes) {
  for (const auto quote : quotes) {
    if (text.substr(pos, quote.size()) == quote) return quote.size();
  }
  return 0;
}

inline constexpr std::array<std::string_view, 4> kDouble = {"\"", "\u201C", "\u201D", "\u201E"};
inline constexpr std::array<std::string_view, 5> kSingle = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};

inline std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  return 4;
}

}  // namespace ps_detail

// The double-quoted literal opening at pos. Nothing when it never closes or would expand a variable or a
// subexpression ($name, $(...), ${...}).
inline std::optional<PsLiteral> read_ps_double(std::string_view text, std::size_t pos) {
  using namespace ps_detail;
  const std::size_t open = quote_at(text, pos, kDouble);
  if (open == 0) return std::nullopt;
  std::string value;
  std::size_t i = pos + open;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '`') {
      if (i + 1 >= text.size()) return std::nullopt;
      const char next = text[i + 1];
      const std::size_t length = utf8_length(static_cast<unsigned char>(next));
      if (next == 'n') {
        value += '\n';
      } else if (next == 'r') {
        value += '\r';
      } else if (next == 't') {
        value += '\t';
      } else if (next == '0') {
        value += '\0';
      } else {
        value.append(text.substr(i + 1, length));
      }
      i += 1 + length;
      continue;
    }
    if (const std::size_t quote = quote_at(text, i, kDouble)) {
      if (const std::size_t second = quote_at(text, i + quote, kDouble)) {
        value.append(text.substr(i, quote));
        i += quote + second;
        continue;
      }
      return PsLiteral{value, i + quote};
    }
    if (c == '$' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (std::isalnum(static_cast<unsigned char>(next)) || next == '_' || next == '(' || next == '{' || next == ':' ||
          next == '?' || next == '$' || next == '^') {
        return std::nullopt;
      }
    }
    value += c;
    ++i;
  }
  return std::nullopt;
}

// The single-quoted literal opening at pos: a doubled quote character stands for one.
inline std::optional<PsLiteral> read_ps_single(std::string_view text, std::size_t pos) {
  using namespace ps_detail;
  const std::size_t open = quote_at(text, pos, kSingle);
  if (open == 0) return std::nullopt;
  std::string value;
  std::size_t i = pos + open;
  while (i < text.size()) {
    if (const std::size_t quote = quote_at(text, i, kSingle)) {
      if (const std::size_t second = quote_at(text, i + quote, kSingle)) {
        value.append(text.substr(i, quote));
        i += quote + second;
        continue;
      }
      return PsLiteral{value, i + quote};
    }
    value += text[i];
    ++i;
  }
  return std::nullopt;
}

}  // namespace vexo::test

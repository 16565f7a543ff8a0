#include "ai/providers/plain_json.hpp"

#include <cstring>
#include <limits>

namespace vexo::ai::providers::plain_json {

namespace {

// The character an escape other than \u stands for; 0 when there is none.
char plain_json_unescaped(char c) {
  switch (c) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '/':
      return '/';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return 0;
  }
}

// The position of the first byte at or after `from` that ends or escapes a string or may not stand in one
// (a quote, a backslash, a control character), eight bytes at a time; the size when there is none.
std::size_t skip_ordinary(std::string_view text, std::size_t from) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  const auto has_zero_byte = [](std::uint64_t w) { return ((w - kOnes) & ~w & kHighBits) != 0; };
  std::size_t pos = from;
  for (std::uint64_t word = 0; pos + sizeof word <= text.size(); pos += sizeof word) {
    std::memcpy(&word, text.data() + pos, sizeof word);
    const bool special = has_zero_byte(word ^ (kOnes * '"')) || has_zero_byte(word ^ (kOnes * '\\')) ||
                         ((word - kOnes * 0x20) & ~word & kHighBits) != 0;  // a byte below 0x20
    if (special) break;
  }
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    ++pos;
  }
  return pos;
}

}  // namespace

std::string Text::decoded() const {
  if (!escaped) return std::string(raw);
  std::string out;
  append_to(out);
  return out;
}

void Text::append_to(std::string& out) const {
  if (!escaped) {
    out.append(raw);
    return;
  }
  out.reserve(out.size() + raw.size());
  std::size_t from = 0;
  while (true) {
    const auto slash = raw.find('\\', from);
    if (slash == std::string_view::npos) break;
    out.append(raw.substr(from, slash - from));
    out.push_back(plain_json_unescaped(raw[slash + 1]));  // text() let only one-character escapes through
    from = slash + 2;
  }
  out.append(raw.substr(from));
}

std::optional<Text> Cursor::text() {
  if (!take('"')) return std::nullopt;
  bool escaped = false;
  for (std::size_t i = 0; i < rest_.size(); ++i) {
    i = skip_ordinary(rest_, i);
    if (i == rest_.size()) break;
    const auto c = static_cast<unsigned char>(rest_[i]);
    if (c == '"') {
      const Text out{rest_.substr(0, i), escaped};
      rest_.remove_prefix(i + 1);
      return out;
    }
    if (c < 0x20) return std::nullopt;  // a raw control character: not JSON
    if (c == '\\') {
      // \u escapes (and anything that is no escape) are left to the strict reader.
      if (i + 1 >= rest_.size() || plain_json_unescaped(rest_[i + 1]) == 0) return std::nullopt;
      escaped = true;
      ++i;
    }
  }
  return std::nullopt;
}

bool Cursor::nullable_text(std::optional<Text>& out) {
  if (null()) {
    out.reset();
    return true;
  }
  out = text();
  return out.has_value();
}

std::optional<std::uint32_t> Cursor::u32() {
  skip_space();
  std::size_t digits = 0;
  std::uint64_t value = 0;
  while (digits < rest_.size() && rest_[digits] >= '0' && rest_[digits] <= '9') {
    if (digits == 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(rest_[digits] - '0');
    ++digits;
  }
  if (digits == 0 || value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  if (digits > 1 && rest_[0] == '0') return std::nullopt;  // a leading zero is no JSON number
  if (digits < rest_.size() && (rest_[digits] == '.' || rest_[digits] == 'e' || rest_[digits] == 'E')) {
    return std::nullopt;
  }
  rest_.remove_prefix(digits);
  return static_cast<std::uint32_t>(value);
}

}  // namespace vexo::ai::providers::plain_json

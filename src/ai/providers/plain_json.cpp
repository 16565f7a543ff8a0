#include "ai/providers/plain_json.hpp"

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

void Cursor::skip_space() {
  std::size_t i = 0;
  while (i < rest_.size() && (rest_[i] == ' ' || rest_[i] == '\t' || rest_[i] == '\n' || rest_[i] == '\r')) ++i;
  rest_.remove_prefix(i);
}

bool Cursor::take(char c) {
  skip_space();
  if (rest_.empty() || rest_.front() != c) return false;
  rest_.remove_prefix(1);
  return true;
}

std::optional<Text> Cursor::text() {
  if (!take('"')) return std::nullopt;
  bool escaped = false;
  for (std::size_t i = 0; i < rest_.size(); ++i) {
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

bool Cursor::null() {
  skip_space();
  if (!rest_.starts_with("null")) return false;
  rest_.remove_prefix(4);
  return true;
}

bool Cursor::at_end() {
  skip_space();
  return rest_.empty();
}

}  // namespace vexo::ai::providers::plain_json

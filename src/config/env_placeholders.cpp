/*
 * Expands the text in one pass: literal stretches are copied up to the next '$', the byte after it
 * decides which form is present, and scanning resumes behind that form. Names go to
 * placeholder_resolve, which gets a value or a reason from placeholder_lookup and applies the
 * default. The first name that cannot be resolved discards the output built so far.
 */
#include "config/env_placeholders.hpp"

#include <optional>

#include "common/text.hpp"
#include "platform/env.hpp"

namespace vexo::config {

namespace {

// A value that is not UTF-8, quoted for the error text: valid sequences kept, other bytes as \xNN.
std::string placeholder_quote_raw(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    const auto code_point = common::text::next_code_point(bytes, pos);
    if (!code_point) {
      // Unsigned, since a negative char would index outside kHex. Byte 0xE9 becomes \xE9, and
      // exactly one byte is consumed, so a valid sequence right after it is kept.
      const auto byte = static_cast<unsigned char>(bytes[start]);
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
      pos = start + 1;
      continue;
    }
    if (*code_point == U'"' || *code_point == U'\\') out += '\\';
    out.append(bytes.substr(start, pos - start));
  }
  return out + "\"";
}

// The variable's value, or the error reason; names that the environment cannot hold are never set.
std::expected<std::string, std::string> placeholder_lookup(const std::string& name) {
  // ${} arrives here with an empty name and ${A=B} with an '='.
  if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos) {
    return std::unexpected(std::string("environment variable not found"));
  }
  auto value = platform::env::var(name);
  if (value) return *value;
  if (value.error() == platform::env::LookupError::NotPresent) {
    return std::unexpected(std::string("environment variable not found"));
  }
  // The bytes are read a second time just for the message; if the variable has vanished meanwhile,
  // the quotes stay empty.
  const auto raw = platform::env::raw(name);
  return std::unexpected("environment variable was not valid unicode: " + placeholder_quote_raw(raw.value_or("")));
}

// The default covers both lookup failures and may itself be empty: ${A:-} with A unset gives no
// text and no error.
std::expected<std::string, std::string> placeholder_resolve(const std::string& name,
                                                            const std::optional<std::string>& fallback) {
  auto value = placeholder_lookup(name);
  if (value) return value;
  if (fallback) return *fallback;
  return std::unexpected("error looking key '" + name + "' up: " + value.error());
}

bool placeholder_name_char(char32_t c) { return c == U'_' || common::text::is_alphanumeric(c); }

// The end of the name that starts at pos (letters, digits and '_' in the Unicode sense).
std::size_t placeholder_name_end(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    // Decoding advances a copy, so pos stays on the first byte outside the name. A digit may come
    // first: $5 asks for a variable named 5, and a literal needs $$5.
    std::size_t next = pos;
    const auto c = common::text::next_code_point(text, next);
    if (!c || !placeholder_name_char(*c)) break;
    pos = next;
  }
  return pos;
}

}  // namespace

std::expected<std::string, std::string> expand_env_placeholders(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t dollar = text.find('$', pos);
    if (dollar == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, dollar - pos));
    const std::size_t after = dollar + 1;
    if (after == text.size()) {
      out += '$';
      break;
    }
    if (text[after] == '$') {
      out += '$';
      pos = after + 1;
      continue;
    }
    if (text[after] == '{') {
      // The first '}' closes the form, so a default cannot contain one: ${A:-{x}} with A set to 1
      // gives 1}.
      const std::size_t close = text.find('}', after + 1);
      if (close == std::string_view::npos) {
        // Without a closing brace the two characters are plain text and scanning goes on, so a
        // later $B still expands.
        out += "${";
        pos = after + 1;
        continue;
      }
      const std::string_view inside = text.substr(after + 1, close - after - 1);
      const std::size_t separator = inside.find(":-");
      std::string name(inside);
      std::optional<std::string> fallback;
      // The first ":-" splits, so ${A:-b:-c} has the default b:-c. At position 0 it belongs to the
      // name, and ${:-x} looks up ":-x".
      if (separator != std::string_view::npos && separator > 0) {
        name = std::string(inside.substr(0, separator));
        fallback = std::string(inside.substr(separator + 2));
      }
      auto value = placeholder_resolve(name, fallback);
      if (!value) return std::unexpected(value.error());
      out += *value;
      pos = close + 1;
      continue;
    }
    const std::size_t name_end = placeholder_name_end(text, after);
    if (name_end == after) {
      out += '$';
      // The byte after '$' is left for the next round, which copies it as ordinary text.
      pos = after;
      continue;
    }
    // The bare form takes no default: $A:-x with A set to 1 gives 1:-x.
    auto value = placeholder_resolve(std::string(text.substr(after, name_end - after)), std::nullopt);
    if (!value) return std::unexpected(value.error());
    out += *value;
    pos = name_end;
  }
  return out;
}

}  // namespace vexo::config

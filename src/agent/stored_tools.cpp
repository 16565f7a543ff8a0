#include "agent/stored_tools.hpp"

#include <algorithm>
#include <cstdint>

#include "common/json_string.hpp"

namespace vexo::agent::stored_tools {

namespace {

// Reads the plain JSON that stored calls and results nearly always are (ASCII strings with the simple escapes,
// integers of up to 18 digits, true/false/null, arrays and objects up to 64 deep) and builds exactly the value
// nlohmann's parser builds for it, several times faster. Anything else (another byte, a \u escape, a fraction or
// exponent, a syntax error) makes it give up, and the full parser decides: it never answers differently.
class StoredFastReader {
 public:
  explicit StoredFastReader(std::string_view text) : text_(text) {}

  std::optional<nlohmann::json> read() {
    nlohmann::json value;
    skip_space();
    if (!read_value(value, 0)) return std::nullopt;
    skip_space();
    if (pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  static constexpr int kMaxDepth = 64;
  static constexpr std::size_t kMaxDigits = 18;  // every such integer fits both int64 and uint64

  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  void skip_space() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  bool read_value(nlohmann::json& out, int depth) {
    if (pos_ >= text_.size()) return false;
    switch (text_[pos_]) {
      case '[':
        return read_array(out, depth);
      case '{':
        return read_object(out, depth);
      case '"': {
        std::string text;
        if (!read_string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't':
        return read_word("true", out, true);
      case 'f':
        return read_word("false", out, false);
      case 'n':
        return read_word("null", out, nullptr);
      default:
        return read_integer(out);
    }
  }

  bool read_array(nlohmann::json& out, int depth) {
    if (depth >= kMaxDepth) return false;
    ++pos_;
    out = nlohmann::json::array();
    skip_space();
    if (at(']')) {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_space();
      nlohmann::json item;
      if (!read_value(item, depth + 1)) return false;
      out.push_back(std::move(item));
      skip_space();
      if (at(']')) {
        ++pos_;
        return true;
      }
      if (!at(',')) return false;
      ++pos_;
    }
  }

  bool read_object(nlohmann::json& out, int depth) {
    if (depth >= kMaxDepth) return false;
    ++pos_;
    out = nlohmann::json::object();
    skip_space();
    if (at('}')) {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_space();
      std::string key;
      if (!at('"') || !read_string(key)) return false;
      skip_space();
      if (!at(':')) return false;
      ++pos_;
      skip_space();
      nlohmann::json item;
      if (!read_value(item, depth + 1)) return false;
      out[key] = std::move(item);  // a key given twice keeps its last value, as the full parser does
      skip_space();
      if (at('}')) {
        ++pos_;
        return true;
      }
      if (!at(',')) return false;
      ++pos_;
    }
  }

  // A string at pos_ (which holds the opening quote), its escapes decoded.
  bool read_string(std::string& out) {
    ++pos_;
    std::size_t run = pos_;
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        out.append(text_, run, pos_ - run);
        ++pos_;
        return true;
      }
      if (c < 0x20 || c >= 0x80) return false;
      if (c != '\\') {
        ++pos_;
        continue;
      }
      out.append(text_, run, pos_ - run);
      if (pos_ + 1 >= text_.size()) return false;
      switch (text_[pos_ + 1]) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        default:
          return false;
      }
      pos_ += 2;
      run = pos_;
    }
    return false;
  }

  template <class T>
  bool read_word(std::string_view word, nlohmann::json& out, T value) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    out = value;
    return true;
  }

  // An integer: negative ones are signed values, the others unsigned ones, as the full parser makes them.
  bool read_integer(nlohmann::json& out) {
    std::size_t p = pos_;
    const bool negative = p < text_.size() && text_[p] == '-';
    if (negative) ++p;
    const std::size_t first = p;
    std::uint64_t value = 0;
    while (p < text_.size() && text_[p] >= '0' && text_[p] <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(text_[p] - '0');
      ++p;
    }
    const std::size_t digits = p - first;
    if (digits == 0 || digits > kMaxDigits) return false;
    if (digits > 1 && text_[first] == '0') return false;
    if (p < text_.size() && (text_[p] == '.' || text_[p] == 'e' || text_[p] == 'E')) return false;
    pos_ = p;
    if (negative) {
      out = -static_cast<std::int64_t>(value);
    } else {
      out = value;
    }
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// A quoted, escaped ASCII string exactly as the general writer escapes it (the shared JSON string writer
// escapes ASCII the same way); false for other bytes.
bool stored_fast_string(const std::string& text, std::string& out) {
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return false;
  }
  common::append_json_string(out, text);
  return true;
}

// Writes what compact() writes for values made only of ASCII strings, integers, literals, arrays and objects,
// without the general writer's per-byte UTF-8 decoding; false (with out unfinished) for anything else.
bool stored_fast_compact(const nlohmann::json& value, std::string& out) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
      out += "null";
      return true;
    case Type::boolean:
      out += value.get<bool>() ? "true" : "false";
      return true;
    case Type::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return true;
    case Type::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return true;
    case Type::string:
      return stored_fast_string(*value.get_ptr<const std::string*>(), out);
    case Type::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        if (!stored_fast_compact(item, out)) return false;
      }
      out += ']';
      return true;
    }
    case Type::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (!stored_fast_string(it.key(), out)) return false;
        out += ':';
        if (!stored_fast_compact(it.value(), out)) return false;
      }
      out += '}';
      return true;
    }
    default:  // fractions, binary values and discarded values go to the general writer
      return false;
  }
}

}  // namespace

std::optional<nlohmann::json> parse(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (auto fast = StoredFastReader(*text).read()) return fast;
  auto value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}
std::optional<nlohmann::json> parse_array(const std::optional<std::string>& text) {
  auto value = parse(text);
  if (!value || !value->is_array()) return std::nullopt;
  return value;
}

const std::string* text_field(const nlohmann::json& element, std::string_view key) {
  if (!element.is_object()) return nullptr;
  const auto found = element.find(key);
  if (found == element.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

bool carries_nothing(const std::optional<std::string>& text) {
  return !text || text->empty() || *text == "[]" || *text == "null";
}

bool answers_known_call(const nlohmann::json& results, const std::unordered_set<std::string>& known) {
  for (const auto& result : results) {
    const auto* call_id = text_field(result, "tool_call_id");
    if (call_id != nullptr && known.contains(*call_id)) return true;
  }
  return false;
}

std::unordered_set<std::string> known_call_ids(const std::vector<db::queries::ChatMessage>& messages) {
  std::unordered_set<std::string> ids;
  for (const auto& message : messages) {
    if (message.role != "assistant") continue;
    const auto calls = parse_array(message.tool_calls);
    if (!calls) continue;
    for (const auto& call : *calls) {
      if (const auto* id = text_field(call, "id")) ids.insert(*id);
    }
  }
  return ids;
}

std::string compact(const nlohmann::json& value) {
  std::string out;
  if (stored_fast_compact(value, out)) return out;
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vexo::agent::stored_tools

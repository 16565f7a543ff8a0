#pragma once
// A forward reader over one JSON text for the stream decoders' fast paths. It knows only the plain forms that
// streamed events take (objects, arrays, strings whose escapes stand for one ASCII character, integers from
// 0 to 2^32-1, null) and answers "not plain" to anything else, so that the caller hands the text to the
// strict record reader instead. What it accepts, it reads as the strict reader would. The text must be valid
// UTF-8 (the decoders check each line before they read it).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexo::ai::providers::plain_json {

// A string literal as written: the bytes between its quotes, and whether any of them is an escape.
struct Text {
  std::string_view raw;
  bool escaped = false;

  // The string's value.
  std::string decoded() const;
  // The string's value, appended.
  void append_to(std::string& out) const;
  // True when the value is `plain` (a text without escapes).
  bool is(std::string_view plain) const { return !escaped && raw == plain; }
};

class Cursor {
 public:
  explicit Cursor(std::string_view json) : rest_(json) {}

  // White space, then `c`: taken and true, or nothing taken and false.
  bool take(char c) {
    skip_space();
    if (rest_.empty() || rest_.front() != c) return false;
    rest_.remove_prefix(1);
    return true;
  }
  // White space, then a string literal.
  std::optional<Text> text();
  // White space, then a string literal or null (none).
  bool nullable_text(std::optional<Text>& out);
  // White space, then an integer without sign, fraction or exponent that fits 32 bits.
  std::optional<std::uint32_t> u32();
  // White space, then null.
  bool null() {
    skip_space();
    if (!rest_.starts_with("null")) return false;
    rest_.remove_prefix(4);
    return true;
  }
  // Nothing but white space is left.
  bool at_end() {
    skip_space();
    return rest_.empty();
  }

 private:
  void skip_space() {
    while (!rest_.empty() &&
           (rest_.front() == ' ' || rest_.front() == '\t' || rest_.front() == '\n' || rest_.front() == '\r')) {
      rest_.remove_prefix(1);
    }
  }
  std::string_view rest_;
};

// Reads an object: `member(key)` is called for each key (a text without escapes) with the cursor before its
// value, reads the value, and returns false when it is not plain.
template <class Member>
bool object(Cursor& in, Member&& member) {
  if (!in.take('{')) return false;
  if (in.take('}')) return true;
  do {
    const auto key = in.text();
    if (!key || key->escaped || !in.take(':') || !member(key->raw)) return false;
  } while (in.take(','));
  return in.take('}');
}

// Reads an array: `item()` reads each element and returns false when it is not plain.
template <class Item>
bool array(Cursor& in, Item&& item) {
  if (!in.take('[')) return false;
  if (in.take(']')) return true;
  do {
    if (!item()) return false;
  } while (in.take(','));
  return in.take(']');
}

// Marks member `bit` as seen; false when it was seen before (a key given twice is never plain).
inline bool first_time(std::uint32_t& seen, std::uint32_t bit) {
  if ((seen & bit) != 0) return false;
  seen |= bit;
  return true;
}

}  // namespace vexo::ai::providers::plain_json

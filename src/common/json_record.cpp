/*
 * Parses JSON text strictly into a tree of positioned values, then reads that tree into typed
 * fields and records, with errors that name a line and column. parse() drives nlohmann's SAX
 * parser over tracking iterators; these advance a shared cursor, which the builder consults in its
 * callbacks to place the value it adds. Numbers need a second scan of the text, because the parser
 * has already read past them. A refusal ends the parse and stays in the builder until result() is
 * taken. The readers work on the finished tree alone and take positions from it.
 */
#include "common/json_record.hpp"

#include "common/json_string.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

namespace vexo::common::json_record {

namespace {

// Deeper documents are refused before they are built: the tree is freed recursively, so unbounded nesting
// in outside input would exhaust the stack.
constexpr std::size_t kJsonRecordMaxDepth = 128;

// A character iterator that records how far the parser has read, so that every value can be given a
// position (the parser's callbacks carry none).
class JsonTrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  JsonTrackingIterator(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
  reference operator*() const { return *at_; }
  JsonTrackingIterator& operator++() {
    ++at_;
    // Copies of the iterator share one cursor, so it moves forward only; a copy that lags behind
    // must not pull it back.
    if (at_ > *furthest_) *furthest_ = at_;
    return *this;
  }
  JsonTrackingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  bool operator==(const JsonTrackingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char** furthest_;
};

// Turns byte offsets, visited in increasing order, into lines and columns.
class JsonLineCounter {
 public:
  explicit JsonLineCounter(std::string_view text) : text_(text) {}
  Position at(std::size_t offset) {
    for (; scanned_ < offset && scanned_ < text_.size(); ++scanned_) {
      if (text_[scanned_] == '\n') {
        ++line_;
        line_start_ = scanned_ + 1;
      }
    }
    return {line_, offset - line_start_ + 1};
  }

 private:
  std::string_view text_;
  std::size_t scanned_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
};

bool json_is_digit(char c) { return c >= '0' && c <= '9'; }

// The offset just past a JSON number that starts at or after `from` (after separators and white space).
std::size_t json_number_end(std::string_view text, std::size_t from) {
  std::size_t i = from;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                             text[i] == ',' || text[i] == ':')) {
    ++i;
  }
  auto digits = [&] {
    while (i < text.size() && json_is_digit(text[i])) ++i;
  };
  if (i < text.size() && text[i] == '-') ++i;
  digits();
  // A point belongs to the number only with a digit after it.
  if (i + 1 < text.size() && text[i] == '.' && json_is_digit(text[i + 1])) {
    ++i;
    digits();
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    // Looks ahead with j and moves i only once a digit confirms the exponent: "1.5e-3" is taken
    // whole, while "1e+" would end after the 1.
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && json_is_digit(text[j])) {
      i = j;
      digits();
    }
  }
  return i;
}

// The parser's message without its exception prefix, its own position and the text it last read (which
// may be part of a secret in a damaged file; the position says where to look).
std::string json_syntax_message(const std::string& what) {
  std::string message = what;
  if (message.starts_with("[json.exception.")) {
    const auto close = message.find("] ");
    if (close != std::string::npos) message.erase(0, close + 2);
  }
  if (message.starts_with("parse error")) {
    const auto colon = message.find(": ");
    if (colon != std::string::npos) message.erase(0, colon + 2);
  }
  const auto last_read = message.find("; last read: ");
  if (last_read != std::string::npos) {
    // The parser may add what it expected after the text it read; keep that part.
    static const char* const kExpectedTails[] = {
        "; expected '[', '{', or a literal",
        "; expected end of input",
        "; expected string literal",
        "; expected ':'",
        "; expected ']'",
        "; expected '}'",
    };
    std::string tail;
    // Tails are matched against a fixed list at the very end of the message, because the text last
    // read may itself contain "; expected".
    for (const char* candidate : kExpectedTails) {
      if (message.ends_with(candidate)) tail = candidate;
    }
    message = message.substr(0, last_read) + tail;
  }
  return message;
}

// Builds the value tree from the parser's callbacks.
class JsonRecordBuilder {
 public:
  using Json = nlohmann::json;

  JsonRecordBuilder(std::string_view text, const char** furthest) : text_(text), furthest_(furthest), lines_(text) {}

  bool null() { return add(Value{}, last_read()); }
  bool boolean(bool value) {
    Value v;
    v.kind = Value::Kind::Boolean;
    v.boolean = value;
    return add(std::move(v), last_read());
  }
  bool number_integer(Json::number_integer_t value) {
    Value v;
    v.kind = Value::Kind::Integer;
    v.negative = value < 0;
    // Negating after the cast avoids signed overflow for the lowest int64, whose magnitude is
    // 2^63. Since -0 is not below zero, a negative value has a magnitude of at least 1, which
    // json_integer_reader relies on.
    v.magnitude = v.negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    return add(std::move(v), number_last());
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    Value v;
    v.kind = Value::Kind::Integer;
    v.magnitude = value;
    return add(std::move(v), number_last());
  }
  // The written form is kept so that describe() can quote the number as it stood. Integers too
  // large for 64 bits arrive here too, as the parser falls back to floating point, so integer
  // readers refuse them by type.
  bool number_float(Json::number_float_t value, const Json::string_t& written) {
    Value v;
    v.kind = Value::Kind::Float;
    v.number = value;
    v.text = written;
    return add(std::move(v), number_last());
  }
  bool string(Json::string_t& value) {
    Value v;
    v.kind = Value::Kind::String;
    v.text = std::move(value);
    return add(std::move(v), last_read());
  }
  // The parser's callback interface demands this method; only its binary formats have such values.
  bool binary(Json::binary_t&) { return fail("binary values are not JSON", last_read()); }

  bool start_object(std::size_t) { return open(Value::Kind::Object); }
  // The key is stored before its value arrives, which keeps keys[i] paired with items[i]. Repeated
  // keys are all kept, leaving the decision to the reader. Calling last_read() also moves
  // consumed_ past the key, where number_last() starts its search.
  bool key(Json::string_t& name) {
    const std::size_t offset = last_read();
    open_.back()->keys.push_back(Key{std::move(name), position(offset)});
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::Kind::Array); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t read, const std::string&, const nlohmann::detail::exception& error) {
    // An error already recorded wins. The parser's count may include the end of input as a
    // character, hence the clamp to the text's size.
    if (!error_) fail(json_syntax_message(error.what()), read == 0 ? 0 : std::min(read, text_.size()));
    return false;
  }

  std::expected<Value, std::string> result() {
    // Moves the outcome out, so it can be taken only once.
    if (error_) return std::unexpected(std::move(*error_));
    return std::move(root_);
  }

 private:
  // The offset just past the last character the parser consumed.
  std::size_t last_read() {
    // Exact for tokens that end with their own last character, such as strings, literals and
    // brackets; for numbers the cursor may be one too far.
    consumed_ = static_cast<std::size_t>(*furthest_ - text_.data());
    return consumed_;
  }
  // The parser reads one character beyond a number; find the number's own end in the text instead.
  std::size_t number_last() {
    // Starts from the end of the previous token, so each callback that takes a token must update
    // consumed_. In "[1, 25]" the 1 ends at 2; from there the comma and space are skipped and 25
    // ends at 6, giving column 6.
    consumed_ = json_number_end(text_, consumed_);
    return consumed_;
  }
  // Position of the character before `end` (the value's last character).
  Position position(std::size_t end) {
    // Nothing has been read, as with empty input, so there is no last character to point at.
    if (end == 0) return {1, 0};
    return lines_.at(end - 1);
  }

  bool add(Value value, std::size_t end) {
    value.at = position(end);
    // With no container open, the value is the whole document.
    if (open_.empty()) {
      root_ = std::move(value);
    } else {
      open_.back()->items.push_back(std::move(value));
    }
    return true;
  }

  // A container enters the tree while still empty and is filled through its pointer in open_. That
  // includes a pointer to root_, so the builder must stay where it is during a parse.
  bool open(Value::Kind kind) {
    const std::size_t end = last_read();
    // Tested before pushing: 128 nested containers pass and the 129th is refused.
    if (open_.size() >= kJsonRecordMaxDepth) return fail("recursion limit exceeded", end);
    Value v;
    v.kind = kind;
    v.at = position(end);
    if (open_.empty()) {
      root_ = std::move(v);
      open_.push_back(&root_);
    } else {
      // Only the innermost open container ever grows, so pointers to the outer ones stay valid.
      open_.back()->items.push_back(std::move(v));
      open_.push_back(&open_.back()->items.back());
    }
    return true;
  }

  bool close() {
    // The closing bracket's position is where read_record() reports missing fields and wrong
    // lengths.
    open_.back()->end = position(last_read());
    open_.pop_back();
    return true;
  }

  bool fail(std::string message, std::size_t end) {
    // The false returned here goes back through the callback and makes the parser stop.
    error_ = with_position(std::move(message), position(end));
    return false;
  }

  std::string_view text_;
  const char** furthest_;
  JsonLineCounter lines_;
  std::size_t consumed_ = 0;
  Value root_;
  std::vector<Value*> open_;
  std::optional<std::string> error_;
};


// Reads an integer value into [min, max]; `name` is the type named in messages ("i64", "u16").
template <class T>
Reader<T> json_integer_reader(const char* name) {
  // Captures the name as a bare pointer, so it has to outlive the reader; the callers pass
  // literals.
  auto read = [name](const Value& value) -> std::expected<T, std::string> {
    if (value.kind != Value::Kind::Integer) return std::unexpected(invalid_type(value, name));
    using Limits = std::numeric_limits<T>;
    if (value.negative) {
      // The most negative T has magnitude max + 1.
      const auto limit = static_cast<std::uint64_t>(Limits::max()) + 1;
      // For i32 the limit is 2147483648, so -2147483648 passes and -2147483649 does not. For u64
      // the sum above wraps to 0, which does not matter because unsigned types are refused first.
      if (!Limits::is_signed || value.magnitude > limit) return std::unexpected(invalid_value(value, name));
      // Subtracting 1 before the cast keeps 2^63 within int64; the last -1 restores it.
      return static_cast<T>(-static_cast<std::int64_t>(value.magnitude - 1) - 1);
    }
    if (value.magnitude > static_cast<std::uint64_t>(Limits::max())) return std::unexpected(invalid_value(value, name));
    return static_cast<T>(value.magnitude);
  };
  return {std::move(read), false};
}

}  // namespace

std::expected<Value, std::string> parse(std::string_view text) {
  // A byte-order mark is not JSON; a caller that accepts one in a file removes it first.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(with_position("syntax error while parsing value - unexpected byte-order mark", {1, 1}));
  }
  const char* furthest = text.data();
  JsonRecordBuilder builder(text, &furthest);
  try {
    // The returned flag is not needed: whichever callback stops the parse has recorded its error,
    // and result() hands it out. Strict mode also refuses text after the first value.
    nlohmann::json::sax_parse(JsonTrackingIterator(text.data(), &furthest),
                              JsonTrackingIterator(text.data() + text.size(), &furthest), &builder,
                              nlohmann::json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& error) {
    // Syntax errors come through parse_error() instead, so this is for other exceptions, such as a
    // failed allocation, and carries no position.
    return std::unexpected(std::string("failed to read JSON: ") + error.what());
  }
  return builder.result();
}

// Scalars are quoted with their content, arrays and objects by kind only, so a message does not
// repeat nested data.
std::string describe(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Boolean:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case Value::Kind::Integer:
      return "integer `" + std::string(value.negative ? "-" : "") + std::to_string(value.magnitude) + "`";
    case Value::Kind::Float:
      return "floating point `" + value.text + "`";
    case Value::Kind::String:
      return "string " + json_string(value.text);
    case Value::Kind::Array:
      return "sequence";
    case Value::Kind::Object:
      return "map";
  }
  return "value";
}

std::string with_position(std::string message, Position at) {
  return message + " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
}

std::string invalid_type(const Value& value, std::string_view expected) {
  return with_position("invalid type: " + describe(value) + ", expected " + std::string(expected), value.at);
}

// For the right kind outside the range, such as 70000 read as u16.
std::string invalid_value(const Value& value, std::string_view expected) {
  return with_position("invalid value: " + describe(value) + ", expected " + std::string(expected), value.at);
}

Reader<std::string> text() {
  auto read = [](const Value& value) -> std::expected<std::string, std::string> {
    if (value.kind != Value::Kind::String) return std::unexpected(invalid_type(value, "a string"));
    return value.text;
  };
  return {std::move(read), false};
}

Reader<bool> boolean() {
  auto read = [](const Value& value) -> std::expected<bool, std::string> {
    if (value.kind != Value::Kind::Boolean) return std::unexpected(invalid_type(value, "a boolean"));
    return value.boolean;
  };
  return {std::move(read), false};
}

Reader<std::int64_t> i64() { return json_integer_reader<std::int64_t>("i64"); }
Reader<std::int32_t> i32() { return json_integer_reader<std::int32_t>("i32"); }
Reader<std::uint16_t> u16() { return json_integer_reader<std::uint16_t>("u16"); }
Reader<std::uint32_t> u32() { return json_integer_reader<std::uint32_t>("u32"); }
Reader<std::uint64_t> u64() { return json_integer_reader<std::uint64_t>("u64"); }

Reader<double> f64() {
  auto read = [](const Value& value) -> std::expected<double, std::string> {
    if (value.kind == Value::Kind::Float) return value.number;
    if (value.kind != Value::Kind::Integer) return std::unexpected(invalid_type(value, "f64"));
    // Integers are accepted as well, but a magnitude above 2^53 may be rounded to a nearby double.
    const auto magnitude = static_cast<double>(value.magnitude);
    return value.negative ? -magnitude : magnitude;
  };
  return {std::move(read), false};
}

namespace detail {

// Takes a record either as an array, matched by field order, or as an object, matched by name. The
// target must be of the type the shape's assign functions expect. Fields are assigned as they are
// read, so a failure can leave it partly filled.
std::expected<void, std::string> read_record(const Value& value, const RecordShape& shape, void* target) {
  const std::size_t count = shape.fields.size();
  const std::string expected = "struct " + shape.name;

  if (value.kind == Value::Kind::Array) {
    const std::size_t given = value.items.size();
    // Elements are read before the length is judged, so a bad element is reported ahead of a wrong
    // count. Surplus elements are not read.
    for (std::size_t i = 0; i < count && i < given; ++i) {
      if (auto done = shape.fields[i].assign(target, value.items[i]); !done) return done;
    }
    bool fits = given <= count;
    // A short array fits only if every field it leaves out may be absent: with three fields and
    // two elements, the third decides.
    for (std::size_t i = given; fits && i < count; ++i) fits = shape.fields[i].may_be_absent;
    if (!fits) {
      return std::unexpected(with_position("invalid length " + std::to_string(given) + ", expected " + expected +
                                               " with " + std::to_string(count) + " elements",
                                           value.end));
    }
    return {};
  }

  if (value.kind != Value::Kind::Object) return std::unexpected(invalid_type(value, expected));

  std::vector<bool> seen(count, false);
  for (std::size_t entry = 0; entry < value.items.size(); ++entry) {
    const Key& key = value.keys[entry];
    std::size_t index = 0;
    while (index < count && shape.fields[index].name != key.text) ++index;
    if (index == count) continue;  // not one of ours: skipped whatever it holds
    // Refused before the second value is assigned. Repeats of unknown keys have already been
    // skipped above.
    if (seen[index]) return std::unexpected(with_position("duplicate field `" + key.text + "`", key.at));
    seen[index] = true;
    if (auto done = shape.fields[index].assign(target, value.items[entry]); !done) return done;
  }
  // Reports the first missing field in the shape's order, at the object's closing brace.
  for (std::size_t i = 0; i < count; ++i) {
    if (!seen[i] && !shape.fields[i].may_be_absent) {
      return std::unexpected(with_position("missing field `" + shape.fields[i].name + "`", value.end));
    }
  }
  return {};
}

}  // namespace detail

}  // namespace vexo::common::json_record

#pragma once
// The strict way to read JSON into typed records. Unlike a generic JSON document, it keeps what record
// reading needs: repeated keys (a known field given twice is an error), the exact number kind (an integer
// field rejects 3.5 and "5"; a number beyond 64 bits is a floating point), null apart from absent, and the
// line and column of every value for error messages.
//
// A record is described once, then read in one call:
//
//   struct Account { std::string name; std::int64_t age = 0; std::optional<std::string> note; };
//   const json_record::Reader<Account>& account_reader() {
//     static const auto reader = json_record::record<Account>(
//         "Account", {json_record::field("name", &Account::name), json_record::field("age", &Account::age),
//                     json_record::field("note", &Account::note)});
//     return reader;
//   }
//   std::expected<Account, std::string> account = json_record::read(body, account_reader());
//
// Errors read like `invalid type: string "x", expected i64 at line 3 column 10`, `missing field `name` at
// line 1 column 14`, `duplicate field `name` at line 1 column 20`, `invalid value: integer `70000`, expected
// u16 at line 1 column 13`, `invalid length 2, expected struct Account with 3 elements at line 1 column 12`.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vexo::common::json_record {

// 1-based line and column (in bytes) of a character of the input; column 0 only for an empty input.
struct Position {
  std::size_t line = 0;
  std::size_t column = 0;
};

// An object key with the position of its closing quote.
struct Key {
  std::string text;
  Position at;
};

// One parsed JSON value. Objects keep every key in document order, repeated ones included.
struct Value {
  enum class Kind { Null, Boolean, Integer, Float, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;         // Boolean
  bool negative = false;        // Integer: sign and magnitude cover the whole i64 and u64 ranges
  std::uint64_t magnitude = 0;  // Integer
  double number = 0;            // Float
  std::string text;             // String: the unescaped text; Float: the number as written
  std::vector<Key> keys;        // Object: keys[i] belongs to items[i]
  std::vector<Value> items;     // Array elements, Object values
  Position at;                  // scalars: their last character; containers: the opening bracket
  Position end;                 // containers: the closing bracket
};

// Parses one JSON document (RFC 8259: no comments, no byte-order mark, no trailing commas or characters,
// nesting at most 128 deep). Syntax errors end in " at line L column C".
std::expected<Value, std::string> parse(std::string_view text);

// How a value is named in an invalid-type message: "null", "boolean `true`", "integer `-5`",
// "floating point `3.5`", "string \"abc\"", "sequence", "map".
std::string describe(const Value& value);
// "<message> at line L column C".
std::string with_position(std::string message, Position at);
// "invalid type: <describe>, expected <expected>" at the value.
std::string invalid_type(const Value& value, std::string_view expected);
// "invalid value: <describe>, expected <expected>" at the value.
std::string invalid_value(const Value& value, std::string_view expected);

// How to read one T out of a value. A reader is cheap to copy and safe to share between threads.
template <class T>
struct Reader {
  std::function<std::expected<T, std::string>(const Value&)> read;
  bool may_be_absent = false;  // a record field with this reader may be left out (it keeps its initial value)
};

// Scalars. Integer readers reject fractions, strings and numbers beyond 64 bits as an invalid type, and
// integers outside their range as an invalid value; f64 also takes integers. None of them accepts null.
Reader<std::string> text();
Reader<bool> boolean();
Reader<std::int64_t> i64();
Reader<std::int32_t> i32();
Reader<std::uint16_t> u16();
Reader<std::uint32_t> u32();
Reader<std::uint64_t> u64();
Reader<double> f64();

// Null, or a field left out of its record, is none; anything else is read by the inner reader.
template <class T>
Reader<std::optional<T>> optional(Reader<T> inner) {
  auto read = [inner = std::move(inner.read)](const Value& value) -> std::expected<std::optional<T>, std::string> {
    if (value.kind == Value::Kind::Null) return std::optional<T>();
    auto got = inner(value);
    if (!got) return std::unexpected(std::move(got.error()));
    return std::optional<T>(std::move(*got));
  };
  return {std::move(read), true};
}

// A JSON array, each element read by the inner reader ("expected a sequence" otherwise).
template <class T>
Reader<std::vector<T>> list(Reader<T> inner) {
  auto read = [inner = std::move(inner.read)](const Value& value) -> std::expected<std::vector<T>, std::string> {
    if (value.kind != Value::Kind::Array) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<T> out;
    out.reserve(value.items.size());
    for (const auto& item : value.items) {
      auto got = inner(item);
      if (!got) return std::unexpected(std::move(got.error()));
      out.push_back(std::move(*got));
    }
    return out;
  };
  return {std::move(read), false};
}

// A JSON object with free keys, each value read by the inner reader ("expected a map" otherwise). A key
// given twice keeps its last value.
template <class T>
Reader<std::map<std::string, T>> map(Reader<T> inner) {
  auto read = [inner =
                   std::move(inner.read)](const Value& value) -> std::expected<std::map<std::string, T>, std::string> {
    if (value.kind != Value::Kind::Object) return std::unexpected(invalid_type(value, "a map"));
    std::map<std::string, T> out;
    for (std::size_t i = 0; i < value.items.size(); ++i) {
      auto got = inner(value.items[i]);
      if (!got) return std::unexpected(std::move(got.error()));
      out.insert_or_assign(value.keys[i].text, std::move(*got));
    }
    return out;
  };
  return {std::move(read), false};
}

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T>
struct IsStringMap<std::map<std::string, T>> : std::true_type {};
template <class>
inline constexpr bool kNoDefaultReader = false;

// One field of a record with its type erased: assign reads the value into the record at target.
struct FieldShape {
  std::string name;
  bool may_be_absent = false;
  std::function<std::expected<void, std::string>(void* target, const Value& value)> assign;
};

struct RecordShape {
  std::string name;  // as in "struct Settings"
  std::vector<FieldShape> fields;
};

// Reads an object (keys in any order, unknown keys skipped, known keys once, required keys present) or an
// array of the field values in order into the record at target.
std::expected<void, std::string> read_record(const Value& value, const RecordShape& shape, void* target);

}  // namespace detail

// The reader a field of type M gets when none is given: text, boolean, the integer kinds, f64, and
// optional/list/map of those. Records need their reader passed explicitly.
template <class M>
Reader<M> reader_for() {
  if constexpr (std::is_same_v<M, std::string>) {
    return text();
  } else if constexpr (std::is_same_v<M, bool>) {
    return boolean();
  } else if constexpr (std::is_same_v<M, std::int64_t>) {
    return i64();
  } else if constexpr (std::is_same_v<M, std::int32_t>) {
    return i32();
  } else if constexpr (std::is_same_v<M, std::uint16_t>) {
    return u16();
  } else if constexpr (std::is_same_v<M, std::uint32_t>) {
    return u32();
  } else if constexpr (std::is_same_v<M, std::uint64_t>) {
    return u64();
  } else if constexpr (std::is_same_v<M, double>) {
    return f64();
  } else if constexpr (detail::IsOptional<M>::value) {
    return optional(reader_for<typename M::value_type>());
  } else if constexpr (detail::IsVector<M>::value) {
    return list(reader_for<typename M::value_type>());
  } else if constexpr (detail::IsStringMap<M>::value) {
    return map(reader_for<typename M::mapped_type>());
  } else {
    static_assert(detail::kNoDefaultReader<M>, "pass the reader for this field (e.g. a record) explicitly");
  }
}

// One field of record T under a JSON key.
template <class T>
struct Field {
  detail::FieldShape shape;
  // The same field, which may be left out: the record then keeps the member's initial value. Null is still
  // no value for it unless its reader is optional.
  Field or_default() const {
    Field copy = *this;
    copy.shape.may_be_absent = true;
    return copy;
  }
};

template <class T, class M>
Field<T> field(std::string name, M T::*member, Reader<M> reader) {
  Field<T> out;
  out.shape.name = std::move(name);
  out.shape.may_be_absent = reader.may_be_absent;
  out.shape.assign = [member, read = std::move(reader.read)](void* target,
                                                             const Value& value) -> std::expected<void, std::string> {
    auto got = read(value);
    if (!got) return std::unexpected(std::move(got.error()));
    static_cast<T*>(target)->*member = std::move(*got);
    return {};
  };
  return out;
}

template <class T, class M>
Field<T> field(std::string name, M T::*member) {
  return field(std::move(name), member, reader_for<M>());
}

// A record named `name` (messages say "struct <name>") with its fields in declaration order. T starts
// value-initialised. Build it once (e.g. a function-local static) and reuse it.
template <class T>
Reader<T> record(std::string name, std::vector<Field<T>> fields) {
  auto shape = std::make_shared<detail::RecordShape>();
  shape->name = std::move(name);
  for (auto& f : fields) shape->fields.push_back(std::move(f.shape));
  auto read = [shape = std::shared_ptr<const detail::RecordShape>(std::move(shape))](
                  const Value& value) -> std::expected<T, std::string> {
    T out{};
    if (auto done = detail::read_record(value, *shape, &out); !done) return std::unexpected(std::move(done.error()));
    return out;
  };
  return {std::move(read), false};
}

// Parses the text and reads it with the reader.
template <class T>
std::expected<T, std::string> read(std::string_view text, const Reader<T>& reader) {
  auto value = parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return reader.read(*value);
}

}  // namespace vexo::common::json_record

/*
 * Checks typed reading of JSON: small readers for single values are combined into lists, maps and
 * records, and read() runs one over a text and yields either the value or a message with its
 * position. The tables state both outcomes as text, so the show() overloads first turn any value
 * read into a string. Record readers are built once and shared by the tests. The last test covers
 * texts that are not valid JSON at all, where the message must not repeat the input.
 */
#include "common/json_record.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <functional>

namespace vexo::common::json_record {
namespace {

// ---- Printing read results so that a table can state them as text ----

std::string show(const std::string& v) { return v; }
std::string show(bool v) { return v ? "true" : "false"; }
// Uses to_chars because it gives the shortest text that reads back as the same number: 5 stays "5"
// and -2.5e3 becomes "-2500". It writes no terminator, so the string is built from the end
// pointer.
std::string show(double v) {
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
  return std::string(buffer, end);
}
// Covers every integer width. A bool is integral too, but the plain overload above is preferred
// for it, so it prints as a word and not as 1 or 0.
template <class T>
requires std::is_integral_v<T> std::string show(T v) { return std::to_string(v); }
// The order of these templates matters. The values are standard or built-in types, so
// argument-dependent lookup does not search this namespace, and a template finds only the
// overloads declared before it. A list of optionals prints because this one stands above the one
// for vectors.
template <class T>
std::string show(const std::optional<T>& v) {
  return v ? show(*v) : "none";
}
template <class T>
std::string show(const std::vector<T>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + show(v[i]);
  return out + "]";
}
template <class T>
std::string show(const std::map<std::string, T>& v) {
  std::string out = "{";
  // The opening brace makes the length 1, so the first entry gets no comma. The map is sorted by
  // key, which is why {"b": true, "a": false} is expected as {a:false,b:true}.
  for (const auto& [key, value] : v) out += (out.size() > 1 ? "," : "") + key + ":" + show(value);
  return out + "}";
}

// Reads the JSON with the reader; the value as "= <value>", or the error message.
template <class T>
std::function<std::string(std::string_view)> via(Reader<T> reader) {
  // The reader is captured by value, because the argument is gone by the time the function is
  // called. The "= " in front keeps a string that was read from passing for an error message.
  return [reader](std::string_view json) {
    auto got = read(json, reader);
    return got ? "= " + show(*got) : got.error();
  };
}

TEST(JsonRecordTest, FieldKinds) {
  // The table rows hold references to these functions, so they must live as long as the table.
  const auto as_text = via(text());
  const auto as_bool = via(boolean());
  const auto as_i64 = via(i64());
  const auto as_i32 = via(i32());
  const auto as_u16 = via(u16());
  const auto as_u32 = via(u32());
  const auto as_u64 = via(u64());
  const auto as_f64 = via(f64());
  const auto as_opt = via(optional(i64()));
  const auto as_list = via(list(u16()));
  const auto as_map = via(map(boolean()));
  const auto as_opt_list = via(list(optional(text())));
  // An integer that fits 64 bits but not the target is an "invalid value"; a wrong kind of value
  // is an "invalid type". So 9223372036854775808 is an invalid value for i64, as it still fits an
  // unsigned 64-bit number. The column is that of the last character of a plain value, such as 6
  // for "true" with its quotes, but that of the opening bracket for an array or object. In a map a
  // repeated key is no error, and the last value wins.
  const struct {
    const std::function<std::string(std::string_view)>& reader;
    std::string json;
    std::string expected;
  } cases[] = {
      {as_text, R"("a\"b\u00e9\n")", "= a\"b\u00e9\n"},
      {as_text, "5", "invalid type: integer `5`, expected a string at line 1 column 1"},
      {as_text, "null", "invalid type: null, expected a string at line 1 column 4"},
      {as_text, R"(["x"])", "invalid type: sequence, expected a string at line 1 column 1"},
      {as_text, "{}", "invalid type: map, expected a string at line 1 column 1"},
      {as_bool, "false", "= false"},
      {as_bool, "1", "invalid type: integer `1`, expected a boolean at line 1 column 1"},
      {as_bool, R"("true")", "invalid type: string \"true\", expected a boolean at line 1 column 6"},
      {as_i64, "-9223372036854775808", "= -9223372036854775808"},
      {as_i64, "9223372036854775807", "= 9223372036854775807"},
      {as_i64, "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      // Beyond 64 bits a number is a floating point, whatever its digits.
      {as_i64, "18446744073709551616",
       "invalid type: floating point `18446744073709551616`, expected i64 at line 1 column 20"},
      {as_i64, "-9223372036854775809",
       "invalid type: floating point `-9223372036854775809`, expected i64 at line 1 column 20"},
      {as_i64, "3.5", "invalid type: floating point `3.5`, expected i64 at line 1 column 3"},
      {as_i64, "60.0", "invalid type: floating point `60.0`, expected i64 at line 1 column 4"},
      {as_i64, "1e2", "invalid type: floating point `1e2`, expected i64 at line 1 column 3"},
      {as_i64, R"("60")", "invalid type: string \"60\", expected i64 at line 1 column 4"},
      {as_i64, "null", "invalid type: null, expected i64 at line 1 column 4"},
      {as_i32, "-2147483648", "= -2147483648"},
      {as_i32, "2147483648", "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
      {as_i32, "-2147483649", "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
      {as_u16, "65535", "= 65535"},
      {as_u16, "65536", "invalid value: integer `65536`, expected u16 at line 1 column 5"},
      {as_u16, "-1", "invalid value: integer `-1`, expected u16 at line 1 column 2"},
      {as_u32, "4294967295", "= 4294967295"},
      {as_u32, "4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {as_u64, "18446744073709551615", "= 18446744073709551615"},
      {as_u64, "-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {as_f64, "5", "= 5"},
      {as_f64, "-2.5e3", "= -2500"},
      {as_f64, R"("1")", "invalid type: string \"1\", expected f64 at line 1 column 3"},
      {as_opt, "null", "= none"},
      {as_opt, "7", "= 7"},
      {as_opt, R"("7")", "invalid type: string \"7\", expected i64 at line 1 column 3"},
      {as_list, "[]", "= []"},
      {as_list, "[1, 2]", "= [1,2]"},
      {as_list, "[1, 70000]", "invalid value: integer `70000`, expected u16 at line 1 column 9"},
      {as_list, "{}", "invalid type: map, expected a sequence at line 1 column 1"},
      {as_map, R"({"b": true, "a": false})", "= {a:false,b:true}"},
      {as_map, R"({"a": true, "a": false})", "= {a:false}"},
      {as_map, "[true]", "invalid type: sequence, expected a map at line 1 column 1"},
      {as_opt_list, R"(["x", null])", "= [x,none]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reader(c.json), c.expected) << c.json;
}

struct Endpoint {
  std::string host;
  std::uint16_t port = 0;
};

// The initial values matter for the fields that may be left out: a profile without "enabled" ends
// up with true, and one without "tags" with an empty list.
struct Profile {
  std::string name;
  std::int64_t limit = 0;
  std::optional<std::string> note;
  Endpoint endpoint;
  std::vector<std::string> tags;
  bool enabled = true;
};

// The static inside the function is built on the first call and lives until the program ends, so
// the returned reference stays valid and the other reader can build on it.
const Reader<Endpoint>& endpoint_reader() {
  static const auto reader =
      record<Endpoint>("Endpoint", {field("host", &Endpoint::host), field("port", &Endpoint::port)});
  return reader;
}

const Reader<Profile>& profile_reader() {
  // The order of the fields is also the order of the values in the array form, so moving a line
  // changes what such an array means. Fields marked or_default may be missing; the endpoint needs
  // its reader passed in because it is a record itself.
  static const auto reader = record<Profile>("Profile", {
                                                            field("name", &Profile::name),
                                                            field("limit", &Profile::limit),
                                                            field("note", &Profile::note),
                                                            field("endpoint", &Profile::endpoint, endpoint_reader()),
                                                            field("tags", &Profile::tags).or_default(),
                                                            field("enabled", &Profile::enabled).or_default(),
                                                        });
  return reader;
}

// Flattens a profile into one line so that each case can state all six fields at once; on failure
// it returns the error message alone.
std::string show_profile(std::string_view json) {
  auto got = read(json, profile_reader());
  if (!got) return got.error();
  return "name=" + got->name + " limit=" + show(got->limit) + " note=" + show(got->note) +
         " endpoint=" + got->endpoint.host + ":" + show(got->endpoint.port) + " tags=" + show(got->tags) +
         " enabled=" + show(got->enabled);
}

// Unlike in a plain map, a known field given twice is an error, reported at the closing quote of
// the second key (column 20). A missing field is noticed at the closing brace of the object that
// lacks it: without "port" that is the inner brace at column 51. An array may have four to six
// values, since the last two fields have defaults; a wrong length is reported at its closing
// bracket.
TEST(JsonRecordTest, Records) {
  const struct {
    std::string json;
    std::string expected;
  } cases[] = {
      // Keys in any order; unknown keys skipped whatever they hold, repeated unknown keys included.
      {R"({
  "limit": -5,
  "extra": {"deep": [1, {"x": null}], "deep": "again"},
  "x": 1, "x": 2,
  "name": "alpha",
  "endpoint": {"host": "h", "port": 8080, "spare": 1.5},
  "note": "n"
})",
       "name=alpha limit=-5 note=n endpoint=h:8080 tags=[] enabled=true"},
      {R"({"name": "a", "limit": 1, "note": null, "endpoint": {"host": "h", "port": 1}, "tags": ["x"], )"
       R"("enabled": false})",
       "name=a limit=1 note=none endpoint=h:1 tags=[x] enabled=false"},
      // A field that may be left out still refuses null.
      {R"({"name": "a", "limit": 1, "endpoint": {"host": "h", "port": 1}, "tags": null})",
       "invalid type: null, expected a sequence at line 1 column 76"},
      {R"({"name": "a", "name": "b"})", "duplicate field `name` at line 1 column 20"},
      {R"({"name": "a"})", "missing field `limit` at line 1 column 13"},
      {R"({"name": "a", "limit": 1, "endpoint": {"host": "h"}})", "missing field `port` at line 1 column 51"},
      {"{\n  \"name\": \"a\",\n  \"limit\": 1,\n  \"endpoint\": {\n    \"host\": \"h\",\n    \"port\": \"80\"\n  }\n}",
       "invalid type: string \"80\", expected u16 at line 6 column 16"},
      // The parser reads past a number; the position is still the number's last digit.
      {"{\n  \"name\": \"a\",\n  \"limit\": 1,\n  \"endpoint\": {\n    \"host\": \"h\",\n    \"port\": 70000\n  }\n}",
       "invalid value: integer `70000`, expected u16 at line 6 column 17"},
      // The array form: values in field order; trailing fields that may be left out can be.
      {R"(["n", 5, null, ["h", 80]])", "name=n limit=5 note=none endpoint=h:80 tags=[] enabled=true"},
      {R"(["n", 5, "x", ["h", 80], ["t"], false])", "name=n limit=5 note=x endpoint=h:80 tags=[t] enabled=false"},
      {R"(["n", 5])", "invalid length 2, expected struct Profile with 6 elements at line 1 column 8"},
      {R"(["n", 5, null, ["h", 80], [], true, 0])",
       "invalid length 7, expected struct Profile with 6 elements at line 1 column 38"},
      {R"(["n", "5"])", "invalid type: string \"5\", expected i64 at line 1 column 9"},
      {R"(["n", 5, null, ["h"]])", "invalid length 1, expected struct Endpoint with 2 elements at line 1 column 20"},
      // Anything but an object or an array is no record.
      {R"("x")", "invalid type: string \"x\", expected struct Profile at line 1 column 3"},
      {"5", "invalid type: integer `5`, expected struct Profile at line 1 column 1"},
      {"3.5", "invalid type: floating point `3.5`, expected struct Profile at line 1 column 3"},
      {"true", "invalid type: boolean `true`, expected struct Profile at line 1 column 4"},
      {"null", "invalid type: null, expected struct Profile at line 1 column 4"},
      {R"({"name": "a", "limit": 1, "endpoint": "h:1"})",
       "invalid type: string \"h:1\", expected struct Endpoint at line 1 column 43"},
  };
  for (const auto& c : cases) EXPECT_EQ(show_profile(c.json), c.expected) << c.json;
}

TEST(JsonRecordTest, ListsAndMapsOfRecords) {
  const auto endpoints = list(endpoint_reader());
  // Mixes both forms in one list: the first endpoint is an object, the second an array.
  auto got = read(R"([{"host": "a", "port": 1}, ["b", 2]])", endpoints);
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[1].host, "b");
  EXPECT_EQ((*got)[1].port, 2);

  auto missing = read(R"([{"host": "a", "port": 1}, {"port": 2}])", endpoints);
  ASSERT_FALSE(missing);
  // Column 38 is the closing brace of the second object, so the position leads to the faulty
  // element and not to the list.
  EXPECT_EQ(missing.error(), "missing field `host` at line 1 column 38");

  auto by_name = read(R"({"main": {"host": "m", "port": 3}})", map(endpoint_reader()));
  ASSERT_TRUE(by_name) << by_name.error();
  EXPECT_EQ(by_name->at("main").port, 3);
}

// Text after a complete value, comments, a trailing comma, a leading byte-order mark and numbers
// too large for a double are all refused. Arrays may nest 128 deep: the 129th bracket is reported
// where it stands, and 100000 open brackets give the same message, not a complaint about the
// missing ends.
TEST(JsonRecordTest, SyntaxErrorsCarryPositionAndNoInputText) {
  const struct {
    std::string json;
    std::string expected;  // the whole message, or its end when `whole` is false
    bool whole;
  } cases[] = {
      {"", " at line 1 column 0", false},
      {R"({"name": "a")", " at line 1 column 12", false},
      {R"({"a": 1,})", " at line 1 column 9", false},
      {"{} x", " at line 1 column 4", false},
      {"{\"a\": 1}\n// comment", " at line 2 column 1", false},
      {"{\"a\"\n  1}",
       "syntax error while parsing object separator - unexpected number literal; expected ':' at line 2 column 3",
       true},
      // What the parser expected stays; the text it last read goes.
      {"{x}", "syntax error while parsing object key - invalid literal; expected string literal at line 1 column 2",
       true},
      {"\xEF\xBB\xBF{}", "syntax error while parsing value - unexpected byte-order mark at line 1 column 1", true},
      {"{\"s\": \"\xff\"}", " at line 1 column 8", false},
      {"[1e400]", " at line 1 column 6", false},
      // A damaged secret must not reach the message (it is logged).
      {"{\"s\": \"sec\tret\"}", " at line 1 column 11", false},
      {std::string(129, '[') + std::string(129, ']'), "recursion limit exceeded at line 1 column 129", true},
      {std::string(100000, '['), "recursion limit exceeded at line 1 column 129", true},
  };
  for (const auto& c : cases) {
    auto got = parse(c.json);
    ASSERT_FALSE(got) << c.json;
    const std::string& message = got.error();
    if (c.whole) {
      EXPECT_EQ(message, c.expected);
    } else {
      // Only the end is compared, so these rows fix the position and leave the wording before it
      // open.
      EXPECT_TRUE(message.ends_with(c.expected)) << message;
    }
    // Runs for every row, though it matters most for the one whose string is broken by a tab: the
    // text before the tab must not appear in the message. The next two checks look for phrases of
    // the JSON library's own messages, one of which introduces the input it read last.
    EXPECT_EQ(message.find("sec"), std::string::npos) << message;
    EXPECT_EQ(message.find("last read"), std::string::npos) << message;
    EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;
  }
  // The deepest nesting that is still accepted, one level below the rows that fail.
  EXPECT_TRUE(parse(std::string(128, '[') + std::string(128, ']')));
}

}  // namespace
}  // namespace vexo::common::json_record

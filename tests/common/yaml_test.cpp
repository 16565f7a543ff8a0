/*
 * Tests the YAML layer from text to values and back. Text is parsed into a tree of Node objects
 * that remember style, tag and position; plain scalars resolve to null, boolean, number or text;
 * typed readers turn a node into a C++ value or a message with its position; and the emitter
 * writes a tree out again. Failures travel as std::expected, so a test settles the outcome before
 * it touches the value or the error. Where a table holds document text, expected lines and columns
 * depend on its exact characters.
 */
#include "common/yaml.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace vexo::common::yaml {
namespace {

// The value of the single entry of a one-entry mapping document.
Node yaml_test_value(const std::string& document) {
  auto parsed = parse_document(document);
  // The function returns a value, so it must use EXPECT: gtest's ASSERT macros contain a plain
  // return and need a void function. The streamed parsed.error() is evaluated only when the check
  // fails, the one state in which an error exists.
  EXPECT_TRUE(parsed.has_value()) << document << ": " << parsed.error();
  // Keeps index 0 below in range. A wrong number of entries records no failure here, so callers
  // must pass exactly one entry.
  if (!parsed || parsed->entries.size() != 1) return Node{};
  return parsed->entries[0].second;
}

// Entries are compared by index, because the document repeats the key plain: both stay in the tree
// in written order, as entries 0 and 7. Turning a repeat into an error is left to read_record.
TEST(YamlParseTest, KeepsStylesTagsTextsRepeatedKeysAndPositions) {
  const std::string document =
      "plain: abc\n"
      "single: 'it''s'\n"
      "double: \"a\\tb\"\n"
      "literal: |\n"
      "  one\n"
      "  two\n"
      "folded: >-\n"
      "  one\n"
      "  two\n"
      "tagged: !!str 5\n"
      "empty:\n"
      "plain: again\n"
      "list:\n"
      "  - 1\n"
      "  - {x: y}\n";
  auto root = parse_document(document);
  ASSERT_TRUE(root.has_value()) << root.error();
  ASSERT_EQ(root->kind, Node::Kind::Mapping);
  ASSERT_EQ(root->entries.size(), 9u);

  const struct {
    std::string key;
    Node::Style style;
    std::string tag;
    std::string text;
    std::size_t line;
    std::size_t column;
  } cases[] = {
      {"plain", Node::Style::Plain, "", "abc", 1, 8},
      {"single", Node::Style::SingleQuoted, "", "it's", 2, 9},
      {"double", Node::Style::DoubleQuoted, "", "a\tb", 3, 9},
      {"literal", Node::Style::Literal, "", "one\ntwo\n", 4, 10},
      {"folded", Node::Style::Folded, "", "one two", 7, 9},
      {"tagged", Node::Style::Plain, "!!str", "5", 10, 9},
      {"empty", Node::Style::Plain, "", "", 11, 7},
      {"plain", Node::Style::Plain, "", "again", 12, 8},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const auto& [key, value] = root->entries[i];
    EXPECT_EQ(key.text, c.key);
    EXPECT_EQ(value.style, c.style) << c.key;
    EXPECT_EQ(value.tag, c.tag) << c.key;
    EXPECT_EQ(value.text, c.text) << c.key;
    EXPECT_EQ(value.line, c.line) << c.key;
    EXPECT_EQ(value.column, c.column) << c.key;
  }
  EXPECT_TRUE(root->entries[6].second.is_plain_empty());
  const Node& list = root->entries[8].second;
  ASSERT_EQ(list.kind, Node::Kind::Sequence);
  ASSERT_EQ(list.items.size(), 2u);
  EXPECT_EQ(list.items[1].kind, Node::Kind::Mapping);
  EXPECT_EQ(list.items[1].line, 15u);
  EXPECT_EQ(list.items[1].column, 5u);
}

TEST(YamlParseTest, RequiresExactlyOneWellFormedDocument) {
  const struct {
    std::string text;
    std::string error_part;  // empty: must parse
  } cases[] = {
      {"", "no YAML document"},
      {"# only a comment\n", "no YAML document"},
      {"a: 1\n---\nb: 2\n", "more than one YAML document in the text at line 2"},
      {"--- 1\n--- 2\n", "more than one YAML document"},
      {"a: [1, 2\n", "line 2"},
      {"a: b\n c: d\n", "line 2"},
      {"a: \xff\n", "byte"},
      {"---\n", ""},
      {"a: 1\n...\n", ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_document(c.text);
    if (c.error_part.empty()) {
      EXPECT_TRUE(parsed.has_value()) << c.text;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.text;
      EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << c.text << " -> " << parsed.error();
    }
  }
}

TEST(YamlParseTest, AliasesExpandToCopiesOfTheAnchoredNode) {
  auto root = parse_document(
      "base: &b {host: h, port: 1}\n"
      "copy: *b\n"
      "name: &n text\n"
      "again: *n\n");
  ASSERT_TRUE(root.has_value()) << root.error();
  // Entry 1 is the alias itself. It must show the kind and entries of the mapping directly, so
  // code that walks the tree need not follow a reference.
  const Node& copy = root->entries[1].second;
  ASSERT_EQ(copy.kind, Node::Kind::Mapping);
  ASSERT_EQ(copy.entries.size(), 2u);
  EXPECT_EQ(copy.entries[0].second.text, "h");
  EXPECT_EQ(root->entries[3].second.text, "text");

  auto unknown = parse_document("a: *nowhere\n");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_NE(unknown.error().find("unknown anchor `nowhere`"), std::string::npos) << unknown.error();

  // A node cannot refer to itself while it is still open.
  EXPECT_FALSE(parse_document("a: &x [1, *x]\n").has_value());
}

TEST(YamlParseTest, RejectsAliasBombsAndExcessiveNesting) {
  // Each level holds ten copies of the previous one: 10^9 leaves when expanded.
  std::string bomb = "l0: &l0 [a, a, a, a, a, a, a, a, a, a]\n";
  // Level n is a list of ten aliases to level n-1, so l1 expands to 100 scalars and l2 to 1000,
  // while the text gains one short line per level. A limit on the length of the input would not
  // catch this.
  for (int level = 1; level <= 9; ++level) {
    const std::string prev = "*l" + std::to_string(level - 1);
    bomb += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
    for (int i = 0; i < 10; ++i) bomb += (i ? ", " : "") + prev;
    bomb += "]\n";
  }
  auto exploded = parse_document(bomb);
  ASSERT_FALSE(exploded.has_value());
  EXPECT_NE(exploded.error().find("aliases expand to more than"), std::string::npos) << exploded.error();

  // Both sides of the limit are tested: one level above kMaxDepth is refused here, and exactly
  // kMaxDepth is accepted below.
  const std::string deep = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  auto nested = parse_document(deep);
  ASSERT_FALSE(nested.has_value());
  EXPECT_NE(nested.error().find("nested deeper than"), std::string::npos) << nested.error();

  const std::string allowed = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_TRUE(parse_document(allowed).has_value());
}

TEST(YamlResolveTest, PlainScalarsResolveByTheCoreSchema) {
  // Says which checks may accept the node. Text means that is_null, as_bool, as_integer and
  // as_float all turn it down.
  enum class R { Null, Bool, Int, Float, Text };
  // Letter case matters: NULL and True resolve, nULL and tRue stay text. 0x24B is 2*256 + 4*16 +
  // 11 = 587. A leading zero, as in 0587 or 00.5, quotes or !!str keep a number as text. Integers
  // reach from -2^63 to 2^64 - 1: 18446744073709551616 is one above and becomes a float, and
  // -9223372036854775809 is one below and rounds to the nearest double, which prints with 808.0 at
  // its end.
  const struct {
    std::string source;  // the value as written after "v: "
    R kind;
    std::string description;
  } cases[] = {
      {"", R::Null, "unit value"},
      {"~", R::Null, "unit value"},
      {"NULL", R::Null, "unit value"},
      {"nULL", R::Text, "string \"nULL\""},
      {"!!null x", R::Null, "unit value"},
      {"'null'", R::Text, "string \"null\""},
      {"True", R::Bool, "boolean `true`"},
      {"FALSE", R::Bool, "boolean `false`"},
      {"yes", R::Text, "string \"yes\""},
      {"tRue", R::Text, "string \"tRue\""},
      {"587", R::Int, "integer `587`"},
      {"+587", R::Int, "integer `587`"},
      {"-0", R::Int, "integer `0`"},
      {"0", R::Int, "integer `0`"},
      {"0x24B", R::Int, "integer `587`"},
      {"0x24b", R::Int, "integer `587`"},
      {"-0x10", R::Int, "integer `-16`"},
      {"0o17", R::Int, "integer `15`"},
      {"+0b101", R::Int, "integer `5`"},
      {"0587", R::Text, "string \"0587\""},
      {"0x", R::Text, "string \"0x\""},
      {"0x1G", R::Text, "string \"0x1G\""},
      {"0o8", R::Text, "string \"0o8\""},
      {"1_000", R::Text, "string \"1_000\""},
      {"\"587\"", R::Text, "string \"587\""},
      {"'587'", R::Text, "string \"587\""},
      {"!!str 587", R::Text, "string \"587\""},
      {"!!int 587", R::Int, "integer `587`"},
      {"18446744073709551615", R::Int, "integer `18446744073709551615`"},
      {"18446744073709551616", R::Float, "floating point `18446744073709551616.0`"},
      {"-9223372036854775808", R::Int, "integer `-9223372036854775808`"},
      {"-9223372036854775809", R::Float, "floating point `-9223372036854775808.0`"},
      {"1.5", R::Float, "floating point `1.5`"},
      {"-1.", R::Float, "floating point `-1.0`"},
      {".5", R::Float, "floating point `0.5`"},
      {"1e3", R::Float, "floating point `1000.0`"},
      {"2.5E-1", R::Float, "floating point `0.25`"},
      {"0.5", R::Float, "floating point `0.5`"},
      {"00.5", R::Text, "string \"00.5\""},
      {"1e", R::Text, "string \"1e\""},
      {".", R::Text, "string \".\""},
      {".inf", R::Float, "floating point `.inf`"},
      {"-.Inf", R::Float, "floating point `-.inf`"},
      {".NaN", R::Float, "floating point `.nan`"},
      {".nAn", R::Text, "string \".nAn\""},
      {"'a\"b'", R::Text, "string \"a\\\"b\""},
  };
  for (const auto& c : cases) {
    const Node node = yaml_test_value("v: " + c.source + "\n");
    EXPECT_EQ(node.is_null(), c.kind == R::Null) << c.source;
    EXPECT_EQ(as_bool(node).has_value(), c.kind == R::Bool) << c.source;
    EXPECT_EQ(as_integer(node).has_value(), c.kind == R::Int) << c.source;
    // An integer also reads as a float, but not the other way round.
    EXPECT_EQ(as_float(node).has_value(), c.kind == R::Int || c.kind == R::Float) << c.source;
    EXPECT_EQ(describe(node), c.description) << c.source;
  }
}

TEST(YamlResolveTest, FormattedFloatsReadBackAsTheSameFloat) {
  // A float must not come back as an integer, so 5.0 keeps its .0, since a bare 5 would resolve as
  // an integer. 1e+20 needs no point, as the exponent already marks a float.
  const struct {
    double value;
    std::string text;
  } cases[] = {
      {5.0, "5.0"},    {0.5, "0.5"},    {1.75, "1.75"},     {0.1, "0.1"},         {-3.0, "-3.0"},
      {1e20, "1e+20"}, {1e-7, "1e-07"}, {HUGE_VAL, ".inf"}, {-HUGE_VAL, "-.inf"}, {std::nan(""), ".nan"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_float(c.value), c.text);
    const Node node = Node::scalar(format_float(c.value));
    EXPECT_FALSE(as_integer(node).has_value()) << c.text;
    const auto back = as_float(node);
    ASSERT_TRUE(back.has_value()) << c.text;
    // NaN compares unequal to itself and needs its own check. The other values are compared
    // without a tolerance, because the text must lead back to the very same double.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(*back));
    } else {
      EXPECT_EQ(*back, c.value) << c.text;
    }
  }
}

TEST(YamlReadTest, TypedReadersGiveValuesOrPositionedMessages) {
  // An integer outside the target's range is an invalid value, such as 70000 for a u16 that ends
  // at 65535; a node of another kind, such as the text 0587, is an invalid type. The key, colon
  // and blank before the source fill three columns, hence column 4. The text reader returns a
  // scalar as written, even ~ or true, but refuses a map.
  const struct {
    std::string reader;
    std::string source;
    std::string expected;  // the value as text, or the error message
    bool ok;
  } cases[] = {
      {"u16", "65535", "65535", true},
      {"u16", "0x24B", "587", true},
      {"u16", "70000", "invalid value: integer `70000`, expected u16 at line 1 column 4", false},
      {"u16", "-1", "invalid value: integer `-1`, expected u16 at line 1 column 4", false},
      {"u16", "0587", "invalid type: string \"0587\", expected u16 at line 1 column 4", false},
      {"u16", "'587'", "invalid type: string \"587\", expected u16 at line 1 column 4", false},
      {"u16", "~", "invalid type: unit value, expected u16 at line 1 column 4", false},
      {"u32", "4294967295", "4294967295", true},
      {"u32", "4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 4", false},
      {"u64", "18446744073709551615", "18446744073709551615", true},
      {"u64", "-5", "invalid value: integer `-5`, expected u64 at line 1 column 4", false},
      {"i64", "-5", "-5", true},
      {"i64", "-0x10", "-16", true},
      {"i64", "-9223372036854775808", "-9223372036854775808", true},
      {"i64", "9223372036854775807", "9223372036854775807", true},
      {"i64", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 4",
       false},
      {"i64", "1.5", "invalid type: floating point `1.5`, expected i64 at line 1 column 4", false},
      {"i64", "[1]", "invalid type: sequence, expected i64 at line 1 column 4", false},
      {"bool", "TRUE", "true", true},
      {"bool", "yes", "invalid type: string \"yes\", expected a boolean at line 1 column 4", false},
      {"f64", "3", "3", true},
      {"f64", "0.25", "0.25", true},
      {"f64", "'0.25'", "invalid type: string \"0.25\", expected f64 at line 1 column 4", false},
      {"text", "true", "true", true},
      {"text", "587", "587", true},
      {"text", "~", "~", true},
      {"text", "", "", true},
      {"text", "{a: 1}", "invalid type: map, expected a string at line 1 column 4", false},
  };
  for (const auto& c : cases) {
    const Node node = yaml_test_value("v: " + c.source + "\n");
    std::expected<std::string, std::string> got;
    // Brings the readers' different result types to one text form, so that a single table can hold
    // them. The branches need if constexpr, because std::to_string has no overload for
    // std::string. bool must be caught before the last branch, which would give 1 instead of true,
    // and double goes through a stream to get 0.25 instead of 0.250000.
    auto keep = [&](auto result) {
      if (!result) {
        got = std::unexpected(result.error());
      } else if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, std::string>) {
        got = *result;
      } else if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, bool>) {
        got = *result ? "true" : "false";
      } else if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, double>) {
        std::ostringstream out;
        out << *result;
        got = out.str();
      } else {
        got = std::to_string(*result);
      }
    };
    if (c.reader == "u16") keep(read_u16(node));
    if (c.reader == "u32") keep(read_u32(node));
    if (c.reader == "u64") keep(read_u64(node));
    if (c.reader == "i64") keep(read_i64(node));
    if (c.reader == "bool") keep(read_bool(node));
    if (c.reader == "f64") keep(read_f64(node));
    if (c.reader == "text") keep(read_text(node));
    // Has to stop the test on a mismatch: the next line picks *got or got.error() by c.ok, and
    // reading the one that isn't there is undefined.
    ASSERT_EQ(got.has_value(), c.ok) << c.reader << " " << c.source;
    EXPECT_EQ(c.ok ? *got : got.error(), c.expected) << c.reader << " " << c.source;
  }
}

TEST(YamlReadTest, RecordsReportDuplicatesSkipUnknownKeysAndAcceptAnEmptyValue) {
  const auto read_port_record =
      [](const std::string& document) -> std::expected<std::vector<std::string>, std::string> {
    auto root = parse_document(document);
    if (!root) return std::unexpected(root.error());
    std::vector<std::string> seen;
    // The callback answers in three ways: true for a key it used, false for one it doesn't know,
    // and an error that ends the reading. Keys answered with false may repeat, so Other can appear
    // twice while a second Port fails.
    auto done = read_record(root->entries.at(0).second, "struct Server",
                            [&](std::string_view key, const Node& value) -> std::expected<bool, std::string> {
                              if (key != "Port" && key != "Host") return false;
                              if (key == "Port") {
                                auto port = read_u16(value);
                                if (!port) return std::unexpected(port.error());
                              }
                              // emplace_back makes an owned std::string from the string_view. That
                              // conversion is explicit, so push_back would not compile.
                              seen.emplace_back(key);
                              return true;
                            });
    if (!done) return std::unexpected(done.error());
    return seen;
  };
  // A field with nothing after its colon counts as an empty record, while a written ~ or null is
  // refused. A key that isn't a scalar, such as [k], is skipped like an unknown one. The record is
  // read from the first entry whatever its name, which is why the row with base works.
  const struct {
    std::string document;
    std::string error;  // empty: succeeds
    std::vector<std::string> fields;
  } cases[] = {
      {"S:\n", "", {}},
      {"S: {}\n", "", {}},
      {"S:\n  Port: 1\n  Other: [x]\n  Other: 2\n  Host: h\n", "", {"Port", "Host"}},
      {"S:\n  [k]: 1\n  Port: 2\n", "", {"Port"}},
      {"S:\n  Port: 1\n  Port: 2\n", "duplicate field `Port` at line 3 column 3", {}},
      // The repeated key fails before its second value is read.
      {"S:\n  Port: 1\n  Port: nope\n", "duplicate field `Port` at line 3 column 3", {}},
      {"S:\n  Port: 70000\n", "invalid value: integer `70000`, expected u16 at line 2 column 9", {}},
      {"S: ~\n", "invalid type: unit value, expected struct Server at line 1 column 4", {}},
      {"S: null\n", "invalid type: unit value, expected struct Server at line 1 column 4", {}},
      {"S: ''\n", "invalid type: string \"\", expected struct Server at line 1 column 4", {}},
      {"S:\n  - Port\n", "invalid type: sequence, expected struct Server at line 2 column 3", {}},
      {"base: &b {Port: 5}\n", "", {"Port"}},
  };
  for (const auto& c : cases) {
    auto result = read_port_record(c.document);
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << c.document << ": " << result.error();
      EXPECT_EQ(*result, c.fields) << c.document;
    } else {
      ASSERT_FALSE(result.has_value()) << c.document;
      EXPECT_EQ(result.error(), c.error) << c.document;
    }
  }
}

TEST(YamlEmitTest, WritesBlockStyleInBuiltOrderWithEmptyCollectionsInFlowForm) {
  Node root = Node::mapping();
  // text_scalar picks a style that keeps the value a text, so 1.0 comes out quoted, whereas scalar
  // leaves null bare. Adding zeta before alpha shows that keys are not sorted.
  root.add("version", Node::text_scalar("1.0"));
  root.add("zeta", Node::scalar("1"));
  root.add("alpha", Node::scalar("null"));
  // add and push return a reference to the stored node, through which its children are filled in.
  // Both references are done with before the next add on root, so nothing here relies on them
  // after root has grown.
  Node& list = root.add("list", Node::sequence());
  list.push(Node::text_scalar("a"));
  Node& item = list.push(Node::mapping());
  item.add("id", Node::text_scalar("x"));
  item.add("tags", Node::sequence());
  root.add("empty", Node::mapping());
  root.add("note", Node::text_scalar("line one\nline two"));
  root.add("typed", Node::scalar("5")).tag = "!!str";

  auto text = emit(root);
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text,
            "version: '1.0'\n"
            "zeta: 1\n"
            "alpha: null\n"
            "list:\n"
            "- a\n"
            "- id: x\n"
            "  tags: []\n"
            "empty: {}\n"
            "note: |-\n"
            "  line one\n"
            "  line two\n"
            "typed: !!str 5\n");

  EXPECT_EQ(emit(Node::sequence()).value_or("error"), "[]\n");
  EXPECT_FALSE(emit(Node::scalar("bad \xff byte")).has_value());
}

// Whatever the text, text_scalar writes something that reads back as that very text and as text only.
TEST(YamlEmitTest, TextScalarsRoundTripAsTheSameText) {
  const std::string long_text(300, 'w');
  // Many of these would change if written bare: 0x1F would resolve to 31 and ~ to null, "- x" and
  // "#x" would be taken for syntax, blanks at the ends would be lost, and a lone CR would be read
  // as a line break. The byte order mark stands in a literal of its own, because its last hex
  // escape would otherwise take in the b of bom.
  const std::vector<std::string> texts = {
      "",
      "plain",
      "1.0",
      "1",
      "-1",
      "+1",
      "0x1F",
      "0o7",
      "0b1",
      "0587",
      "1e3",
      ".inf",
      "-.inf",
      ".nan",
      ".NaN",
      "true",
      "False",
      "yes",
      "No",
      "on",
      "OFF",
      "y",
      "null",
      "Null",
      "~",
      "2001-12-14",
      "1:20",
      "a: b",
      "a:",
      "a #b",
      "a#b",
      "#x",
      " lead",
      "trail ",
      "  ",
      "- x",
      "-",
      "-x",
      "? x",
      ":x",
      "[x]",
      "{x}",
      "x, y",
      "&a",
      "*a",
      "!x",
      "|",
      ">",
      "'q'",
      "\"dq\"",
      "%x",
      "@x",
      "`x",
      "---",
      "...",
      "--- x",
      "tab\there",
      "cr\rhere",
      "crlf\r\nhere",
      "line\n",
      "line\n\n",
      "\nlead break",
      "trailing space \nx",
      " lead\nx",
      "a\n b\n",
      "nel\xc2\x85x",
      "ls\xe2\x80\xa8x",
      "\xef\xbb\xbf"
      "bom",
      "bell\x07",
      "ünïcödé",
      "日本語",
      "emoji 😀",
      "back\\slash",
      "it's",
      long_text,
      "https://api.example.test/v1?x=1#frag",
      "C:\\path",
      "key=value",
  };
  for (const auto& text : texts) {
    Node root = Node::mapping();
    root.add("k", Node::text_scalar(text));
    // The text is tried as a mapping value and as a list item, since different syntax stands
    // before it in each place.
    Node& list = root.add("list", Node::sequence());
    list.push(Node::text_scalar(text));
    auto written = emit(root);
    ASSERT_TRUE(written.has_value()) << text << ": " << written.error();
    auto parsed = parse_document(*written);
    ASSERT_TRUE(parsed.has_value()) << text << " wrote:\n" << *written << parsed.error();
    ASSERT_EQ(parsed->entries.size(), 2u) << *written;
    // Equal text alone proves too little, because read_text also returns the characters of a bare
    // 1 or true. describe must name a string, which fails if needed quotes were left out.
    for (const Node* node : {&parsed->entries[0].second, &parsed->entries[1].second.items.at(0)}) {
      EXPECT_EQ(read_text(*node).value_or("<not text>"), text) << "wrote:\n" << *written;
      EXPECT_TRUE(describe(*node).starts_with("string ")) << text << " reads as " << describe(*node);
    }
  }
  // Long texts stay on one line instead of being folded.
  Node root = Node::mapping();
  root.add("k", Node::text_scalar(long_text));
  EXPECT_EQ(emit(root).value_or(""), "k: " + long_text + "\n");
}

TEST(YamlEmitTest, TextScalarPrefersPlainAndLiteralWhereTheyAreSafe) {
  // Plain is chosen where the bare characters read back as text. 1.0 would turn into a float, true
  // into a boolean and "a: b" into a mapping, so these are quoted. Several lines take the literal
  // style, and a tab at the end takes double quotes, which can write it as an escape.
  const struct {
    std::string text;
    Node::Style style;
  } cases[] = {
      {"claude-opus-4-6", Node::Style::Plain}, {"gpt-5.2", Node::Style::Plain},
      {"brew install x", Node::Style::Plain},  {"1.0", Node::Style::SingleQuoted},
      {"true", Node::Style::SingleQuoted},     {"", Node::Style::SingleQuoted},
      {"a: b", Node::Style::SingleQuoted},     {"two\nlines", Node::Style::Literal},
      {"tab\t", Node::Style::DoubleQuoted},
  };
  for (const auto& c : cases) EXPECT_EQ(Node::text_scalar(c.text).style, c.style) << c.text;
}

}  // namespace
}  // namespace vexo::common::yaml

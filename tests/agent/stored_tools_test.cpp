/*
 * Checks the stored-tools parser and writer against nlohmann's general ones, which serve as the
 * reference, so no expected values are written down. Each text goes through both parsers; they
 * must agree on refusing it or give the same value, and compact must then write that value byte
 * for byte as dump does. A fixed list covers the edges of the grammar, and a seeded generator adds
 * random texts, some of them damaged. Values that no text can produce are handed straight to the
 * writer.
 */
#include "agent/stored_tools.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vexo::agent::stored_tools {
namespace {

// Same value, and the same kind of value all the way down (an unsigned 5 is not a signed 5 here).
bool stored_same_value(const nlohmann::json& a, const nlohmann::json& b) {
  // The type is compared first because nlohmann's == treats numbers of different kinds as equal,
  // such as a signed and an unsigned 5. Equal sizes keep the index and the paired iterators below
  // within both values.
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!stored_same_value(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    // Walking both objects in step is enough, because nlohmann::json keeps its keys sorted and
    // equal objects list them in the same order whatever the text's order was.
    auto bi = b.begin();
    for (auto ai = a.begin(); ai != a.end(); ++ai, ++bi) {
      if (ai.key() != bi.key() || !stored_same_value(ai.value(), bi.value())) return false;
    }
    return true;
  }
  // Only scalars, strings and binary values get here, already known to be of one type.
  return a == b;
}

// parse must answer exactly what the general parser answers: nothing for what it refuses, else the same value,
// and compact must write that value exactly as the general writer does.
void expect_parses_like_the_general_parser(const std::string& text) {
  const auto ours = parse(text);
  // With exceptions off, a text that is refused comes back as a discarded value, which the branch
  // below takes as the reference's "no".
  const auto general = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (general.is_discarded()) {
    EXPECT_FALSE(ours.has_value()) << text;
    return;
  }
  // Ends this helper only; the caller's loop goes on unless it looks for the failure itself.
  ASSERT_TRUE(ours.has_value()) << text;
  EXPECT_TRUE(stored_same_value(*ours, general)) << text << "\n" << ours->dump() << "\n" << general.dump();
  // These arguments ask for no indentation and no escaping of non-ASCII text, and have invalid
  // UTF-8 replaced where dump would otherwise throw.
  EXPECT_EQ(compact(*ours), general.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) << text;
}

TEST(StoredToolsParse, AnswersWhatTheGeneralParserAnswersAndWritesWhatItWrites) {
  // Nesting of 64 and of 70 levels, both of which the general parser accepts, so a depth limit in
  // parse must not turn either into a refusal.
  const std::string deep_ok = std::string(64, '[') + std::string(64, ']');
  const std::string deep_more = std::string(70, '[') + "1" + std::string(70, ']');
  // Numbers sit on the borders between kinds: 18446744073709551615 is the largest unsigned 64-bit
  // value, one more becomes a floating-point number, and -9223372036854775808 is the smallest
  // signed one. The two texts holding a zero byte are given with their length, since a plain
  // literal would be cut off at that byte.
  const std::vector<std::string> cases = {
      R"([{"id":"call_1","name":"os","input":{"path":"f1.txt"}}])",
      R"([{"content":"line\none\t\"quoted\" back\\slash \/ \b\f\r","tool_call_id":"call_1","is_error":false}])",
      R"( [ { "b" : 1 , "a" : [ true , false , null ] } ] )",
      "[\n\t{\"a\":\r\n1}\n]",
      R"([{"id":"a","id":"b"}])",  // a key twice: the last value
      R"({"z":{},"a":[],"m":[[],{}]})",
      R"("just a string")",
      "0",
      "-0",
      "7",
      "-7",
      "123456789012345678",
      "-123456789012345678",
      "1234567890123456789",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "1.5",
      "-0.0",
      "1e3",
      "1E-2",
      "01",
      "-",
      "--1",
      "+1",
      "1x",
      ".5",
      "[1,]",
      "[,1]",
      "[1 2]",
      "{\"a\" 1}",
      "{\"a\":1,}",
      "{a:1}",
      "{'a':1}",
      "true",
      "false",
      "null",
      "tru",
      "truex",
      "nul",
      "True",
      "[true false]",
      "",
      "   ",
      "[",
      "]",
      "[]]",
      "{}",
      "{} {}",
      "[] x",
      "[]\f",
      "\f[]",
      "// c\n[]",
      "[/*c*/]",
      "\"\\u00e9\"",
      "\"\\u0000\"",
      "\"\\ud83d\\ude00\"",
      "\"\\ud83d\"",
      "\"\\x41\"",
      "\"\\\"",
      "\"abc",
      "\"caf\xC3\xA9\"",
      "\"\xC3\"",
      "\"\xFF\"",
      "\xEF\xBB\xBF[1]",
      "\"tab\there\"",
      "\"nl\nhere\"",
      "\"del\x7F\"",
      std::string("[\"a\0b\"]", 7),
      std::string("[1]\0", 4),
      deep_ok,
      deep_more,
      // Escapes the writer must reproduce: every control character, the quote and backslash, DEL, and text
      // that is not ASCII or not UTF-8 at all.
      R"(["\u0000\u0001\u0007\b\t\n\u000b\f\r\u000e\u001f \" \\ / \u007f"])",
      R"({"\u001b[31m":"k\u00e9y","z":[1.25,-3e2,{"\u0010":null}]})",
      "\"\xF0\x9F\x98\x80\"",
  };
  for (const auto& text : cases) expect_parses_like_the_general_parser(text);

  // Values no text could give: bytes that are not UTF-8 (replaced by the writer), fractions, binary values.
  const std::vector<nlohmann::json> built = {nlohmann::json("ab\xFF"
                                                            "c"),
                                             nlohmann::json::object({{"k\xC3", 1}}),
                                             nlohmann::json::array({0.1, -2.5e300}), nlohmann::json::binary({1, 2})};
  for (const auto& value : built) {
    // Only the writer is compared, as there is no text to parse.
    EXPECT_EQ(compact(value), value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
}

// Random JSON texts with random spacing, half of them then broken by one random edit.
class StoredRandomJson {
 public:
  // The same seed gives the same texts on each run with one standard library, so a failure can be
  // repeated. The distribution's results may differ between libraries.
  explicit StoredRandomJson(std::uint32_t seed) : random_(seed) {}

  std::string text() {
    std::string out;
    value(out, 0);
    if (pick(2) == 0) edit(out);
    return out;
  }

 private:
  // Returns 0 to n - 1. n must be at least 1, since n - 1 would wrap round for zero. Each call
  // advances random_, so adding or moving one changes all the texts after it.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
  void space(std::string& out) {
    // The empty string is listed three times so that three in seven gaps have no space.
    static const char* const kSpaces[] = {"", "", "", " ", "\n", "\t ", "\r\n"};
    out += kSpaces[pick(7)];
  }
  void value(std::string& out, int depth) {
    static const char* const kScalars[] = {"0",
                                           "-0",
                                           "7",
                                           "-42",
                                           "123456789012345678",
                                           "12345678901234567890",
                                           "1.5",
                                           "2e3",
                                           "true",
                                           "false",
                                           "null",
                                           "\"\"",
                                           "\"id\"",
                                           "\"a\\nb\\t\\\"c\\\"\"",
                                           "\"\\u00e9\"",
                                           "\"caf\xC3\xA9\"",
                                           "\"x\\/y\""};
    // From depth 4 on only scalars are made, which ends the recursion: a value has at most four
    // containers around it. Above that, arrays, objects and scalars are equally likely.
    const std::size_t kind = depth >= 4 ? 2 : pick(3);
    space(out);
    if (kind == 0 || kind == 1) {
      const bool object = kind == 1;
      out += object ? '{' : '[';
      for (std::size_t n = pick(4), i = 0; i < n; ++i) {
        if (i > 0) out += ',';
        if (object) {
          space(out);
          // Only four names exist, "id" and "k0" to "k2", so an object of up to three members
          // often repeats a key and exercises the rule for duplicates.
          out += pick(3) == 0 ? "\"id\"" : "\"k" + std::to_string(pick(3)) + "\"";
          space(out);
          out += ':';
        }
        value(out, depth + 1);
      }
      space(out);
      out += object ? '}' : ']';
    } else {
      out += kScalars[pick(std::size(kScalars))];
    }
    space(out);
  }
  void edit(std::string& out) {
    static const char* const kPieces[] = {",", ":", "[", "]", "{", "}", "\"", "\\", "0", "-", ".", "x", "\f", ""};
    // One past the last byte is allowed too, where the piece is appended and there is nothing to
    // cut.
    const std::size_t at = pick(out.size() + 1);
    // Cuts one byte or none, so the edit can insert, replace or delete. It may split a two-byte
    // character, and an empty piece with no cut leaves the text as it was, so an edited text can
    // still be valid.
    const std::size_t cut = at < out.size() ? pick(2) : 0;
    out.replace(at, cut, kPieces[pick(std::size(kPieces))]);
  }

  std::mt19937 random_;
};

TEST(StoredToolsParse, AnswersWhatTheGeneralParserAnswersOnRandomTexts) {
  StoredRandomJson generator(20261217);
  int valid = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string text = generator.text();
    if (!nlohmann::json::parse(text, nullptr, false).is_discarded()) ++valid;
    expect_parses_like_the_general_parser(text);
    // Stops at the first text that differs, which keeps the output to the one case worth looking
    // at.
    if (HasFailure()) return;
  }
  // Both sides of the comparison get exercised: texts that parse and texts that do not.
  EXPECT_GT(valid, 1000);
  // Together with the lower bound this demands more than 1000 valid texts and at least 101 refused
  // ones out of 3000, so a change to the generator cannot quietly empty either side.
  EXPECT_LT(valid, 2900);
}

}  // namespace
}  // namespace vexo::agent::stored_tools

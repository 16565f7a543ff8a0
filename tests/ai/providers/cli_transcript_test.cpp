/*
 * Pins how a chat history is flattened into one labelled plain-text transcript, and how stored
 * tool results are read from JSON. Both tests run tables of cases and attach the case name to each
 * failure. The second test covers the entry reader on its own, including the shapes that make it
 * reject a whole list, while the first shows what such a rejection does to the transcript.
 */
#include "ai/providers/cli_transcript.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vexo::ai::providers::cli {
namespace {

using nlohmann::json;

ChatMessage cli_msg(std::string role, std::string content, std::optional<json> results = std::nullopt) {
  ChatMessage m;
  m.role = std::move(role);
  m.content = std::move(content);
  m.tool_results = std::move(results);
  return m;
}

struct TranscriptCase {
  const char* name;
  std::vector<ChatMessage> messages;
  std::string expected;
};

TEST(CliTranscriptTest, BuildsLabelledBlocks) {
  // The outer json::array keeps this a list holding one object; bare braces around string-keyed
  // pairs would be read as an object.
  const json one_result = json::array({{{"tool_call_id", "T"}, {"content", "R"}}});
  const TranscriptCase cases[] = {
      {"empty conversation", {}, ""},
      {"alternating roles",
       {cli_msg("user", "A"), cli_msg("assistant", "B"), cli_msg("user", "C")},
       "[User]\nA\n\n[Assistant]\nB\n\n[User]\nC"},
      {"content is trimmed, blank messages skipped",
       {cli_msg("user", " \t A\n"), cli_msg("assistant", " \n\u00a0"), cli_msg("assistant", "B ")},
       "[User]\nA\n\n[Assistant]\nB"},
      {"consecutive user messages share a block",
       {cli_msg("user", "first question"), cli_msg("user", "second")},
       "[User]\nfirst question\n\nsecond"},
      {"a message the block already contains is dropped",
       {cli_msg("user", "first question"), cli_msg("user", "question"), cli_msg("user", "first question")},
       "[User]\nfirst question"},
      {"tool message without content",
       {cli_msg("assistant", "calling"), cli_msg("tool", "", one_result)},
       "[Assistant]\ncalling\n\n[User]\n[Tool Result: T]\nR"},
      {"tool message with content merges into the preceding user block",
       {cli_msg("user", "U"), cli_msg("tool", "X", one_result)},
       "[User]\nU\n\nX\n[Tool Result: T]\nR"},
      {"empty result entries are skipped, is_error is ignored",
       {cli_msg("tool", "",
                json::array({{{"tool_call_id", "a"}, {"content", ""}},
                             {{"tool_call_id", "b"}, {"content", "kept"}, {"is_error", true}},
                             json::array({"c", "by position"})}))},
       "[User]\n[Tool Result: b]\nkept\n[Tool Result: c]\nby position"},
      {"one unreadable entry drops the whole list",
       {cli_msg("tool", "X", json::array({{{"tool_call_id", "a"}, {"content", "A"}}, {{"tool_call_id", "b"}}}))},
       "[User]\nX"},
      {"tool message with only unreadable results is skipped",
       {cli_msg("user", "U"), cli_msg("tool", " ", json{{"tool_call_id", "a"}, {"content", "A"}})},
       "[User]\nU"},
      {"system and unknown roles",
       {cli_msg("system", "S"), cli_msg("user", "U"), cli_msg("narrator", "N"), cli_msg("user", "V")},
       "[System]\nS\n\n[User]\nU\n\n[User]\nN\n\n[User]\nV"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_transcript(c.messages), c.expected) << c.name;
  }
}

TEST(CliTranscriptTest, ReadsToolResultEntries) {
  struct Case {
    const char* name;
    json value;
    // nullopt means the value as a whole was rejected, which differs from a list that was read and
    // is empty.
    std::optional<std::vector<std::pair<std::string, std::string>>> expected;
  };
  // An entry is either an object, where unknown keys are ignored, or an array of two or three
  // values in the order id, content, flag. A null flag counts as absent, but a string flag, a
  // numeric content or a fourth value rejects the list.
  const Case cases[] = {
      {"objects with other keys", json::parse(R"([{"tool_call_id":"a","content":"A","image_url":null,"x":1}])"),
       std::vector<std::pair<std::string, std::string>>{{"a", "A"}}},
      {"arrays of two and three", json::parse(R"([["a","A"],["b","B",true]])"),
       std::vector<std::pair<std::string, std::string>>{{"a", "A"}, {"b", "B"}}},
      {"null flag is absent", json::parse(R"([{"tool_call_id":"a","content":"A","_is_error":null}])"),
       std::vector<std::pair<std::string, std::string>>{{"a", "A"}}},
      {"not an array", json::parse(R"({"tool_call_id":"a","content":"A"})"), std::nullopt},
      {"missing content", json::parse(R"([{"tool_call_id":"a"}])"), std::nullopt},
      {"content of wrong type", json::parse(R"([{"tool_call_id":"a","content":5}])"), std::nullopt},
      {"flag of wrong type", json::parse(R"([{"tool_call_id":"a","content":"A","_is_error":"yes"}])"), std::nullopt},
      {"four positional values", json::parse(R"([["a","A",false,null]])"), std::nullopt},
      {"one positional value", json::parse(R"([["a"]])"), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = read_tool_result_entries(c.value);
    // Once both sides agree on having a value, the checks below can dereference them; cases
    // expecting rejection end at the continue.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (!got) continue;
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& entry : *got) pairs.emplace_back(entry.tool_call_id, entry.content);
    EXPECT_EQ(pairs, *c.expected) << c.name;
  }
  // The table compares only ids and contents, so the flag needs this separate check.
  const auto flagged =
      read_tool_result_entries(json::parse(R"([{"tool_call_id":"a","content":"A","_is_error":true}])"));
  ASSERT_TRUE(flagged);
  EXPECT_TRUE((*flagged)[0].is_error);
}

}  // namespace
}  // namespace vexo::ai::providers::cli

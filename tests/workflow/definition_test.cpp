/*
 * Feeds JSON text to WorkflowDef::parse and checks the parsed values, the exact error text or
 * plain acceptance. One helper wraps an activity list in an otherwise valid workflow, the other
 * nests arrays to a chosen depth. Refusals come in two kinds: a parse error with line and column,
 * and a validation error for a well-formed definition that breaks a rule. The refusing and
 * accepting tables belong together, since the nesting and budget limits appear in both, once just
 * inside and once outside.
 */
#include "workflow/definition.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vexo::workflow {
namespace {

// The fixed text before the activities is 48 characters long, so the list starts at column 49 and
// the expected error columns count from there. In [{"intent":"i"}] the object's closing brace is
// column 63, where the missing id is reported. Changing this prefix shifts those columns. The
// extra text goes in after the list and must bring its own leading comma.
std::string def_with(const std::string& activities, const std::string& extra = "") {
  return R"({"version":"1","id":"w","name":"W","activities":)" + activities + extra + "}";
}

// Needs levels of at least 4: at 3 the default has no value, and below 3 the unsigned subtraction
// wraps. For 128 there are 71 characters before the brackets, so the 125th bracket, the one that
// opens level 128, sits at column 196, where the recursion error is expected.
std::string nested(std::size_t levels) {
  // The top object is level 1; "default" holds levels - 3 arrays (inputs map and the InputParam are 2 and 3).
  std::string deep(levels - 3, '[');
  deep += std::string(levels - 3, ']');
  return R"({"version":"1","id":"w","name":"W","inputs":{"x":{"type":"t","default":)" + deep +
         R"(}},"activities":[{"id":"a","intent":"i"}]})";
}

// The keys timeout and description are not part of the checked fields; they show that unknown keys
// are ignored at both levels instead of refused.
TEST(WorkflowDefParse, FillsEveryDefault) {
  auto def = WorkflowDef::parse(def_with(R"([{"id":"a","intent":"i","timeout":5}])", R"(,"description":"x")"));
  ASSERT_TRUE(def) << def.error().message();
  const Activity& a = def->activities[0];
  EXPECT_TRUE(a.skills.empty() && a.mcps.empty() && a.cmds.empty() && a.steps.empty() && a.model.empty());
  EXPECT_EQ(a.token_budget.max, 4096u);
  EXPECT_EQ(a.on_error.retry, 1u);
  EXPECT_EQ(a.on_error.fallback, FallbackPolicy::NotifyOwner);
  EXPECT_EQ(def->budget.total_per_run, 0u);
  EXPECT_TRUE(def->inputs.empty());

  // Objects that are present but incomplete get their defaults field by field. The fallback is
  // given here as an object with the variant as its key and null as its value, which parses like
  // the plain string form.
  auto partial = WorkflowDef::parse(
      def_with(R"([{"id":"a","intent":"i","token_budget":{},"on_error":{"fallback":{"skip":null}}}])"));
  ASSERT_TRUE(partial) << partial.error().message();
  EXPECT_EQ(partial->activities[0].token_budget.max, 4096u);
  EXPECT_EQ(partial->activities[0].on_error.retry, 1u);
  EXPECT_EQ(partial->activities[0].on_error.fallback, FallbackPolicy::Skip);
}

// A repeated key in the inputs map is allowed and the last one wins, while a repeated field of an
// activity is refused as a duplicate. The empty version and intent also pass, so neither is a
// required text.
TEST(WorkflowDefParse, InputsKeepDefaultsAndLaterDuplicates) {
  auto def = WorkflowDef::parse(
      R"({"version":"","id":"w","name":"W","inputs":{"a":{"type":"x"},"a":{"type":"string","default":{"k":[1,2]}},)"
      R"("n":{"type":"s","default":null,"required":true}},"activities":[{"id":"a","intent":""}]})");
  ASSERT_TRUE(def) << def.error().message();
  EXPECT_EQ(def->inputs.at("a").type, "string");
  EXPECT_EQ(*def->inputs.at("a").default_value, nlohmann::json::parse(R"({"k":[1,2]})"));
  // A default of JSON null counts as no default, the same as leaving the key out.
  EXPECT_FALSE(def->inputs.at("n").default_value.has_value());
  EXPECT_TRUE(def->inputs.at("n").required);
}

struct ParseCase {
  std::string text;
  std::string message;
};

// Several cases break more than one rule to pin the order of the checks. The workflow id comes
// before the name, the name before the empty activity list, and activities are checked in list
// order before the budget sum.
TEST(WorkflowDefParse, RefusesWithExactMessages) {
  const std::string ok_activity = R"([{"id":"a","intent":"i"}])";
  // The budget cases rely on the default of 4096 per activity: three of them sum to 12288, over
  // 10000. Two maxima of 4294967295 sum to 8589934590, which shows that the sum must be kept in
  // more than 32 bits.
  const std::vector<ParseCase> cases = {
      {"", "parse error: EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "parse error: expected value at line 1 column 1"},
      {"  \n ", "parse error: EOF while parsing a value at line 2 column 1"},
      {R"({"version":"1")", "parse error: EOF while parsing an object at line 1 column 14"},
      {R"({"version":"1","activities":[)", "parse error: EOF while parsing a list at line 1 column 29"},
      {R"({"version":"1)", "parse error: EOF while parsing a string at line 1 column 13"},
      {R"({"version":"1",})", "parse error: trailing comma at line 1 column 16"},
      {R"({"version" "1"})", "parse error: expected `:` at line 1 column 14"},
      {R"({"a":1 "b":2})", "parse error: expected `,` or `}` at line 1 column 10"},
      {R"({1:2})", "parse error: key must be a string at line 1 column 2"},
      {R"({} x)", "parse error: trailing characters at line 1 column 4"},
      {R"("text")", "parse error: invalid type: string \"text\", expected struct WorkflowDef at line 1 column 6"},
      {"null", "parse error: invalid type: null, expected struct WorkflowDef at line 1 column 4"},
      {R"(["1","w","W",[]])", "parse error: invalid type: sequence, expected struct WorkflowDef at line 1 column 1"},
      {R"({"id":"w"})", "parse error: missing field `version` at line 1 column 10"},
      {R"({"version":"1","id":"w","name":"W"})", "parse error: missing field `activities` at line 1 column 35"},
      {def_with(R"([{"intent":"i"}])"), "parse error: missing field `id` at line 1 column 63"},
      {def_with(R"([{"id":"a","id":"b","intent":"i"}])"), "parse error: duplicate field `id` at line 1 column 63"},
      {def_with(ok_activity, R"(,"budget":null)"),
       "parse error: invalid type: null, expected struct Budget at line 1 column 87"},
      {def_with(R"([{"id":"a","intent":"i","model":null}])"),
       "parse error: invalid type: null, expected a string at line 1 column 84"},
      {def_with(R"([{"id":"a","intent":"i","skills":null}])"),
       "parse error: invalid type: null, expected a sequence at line 1 column 85"},
      {def_with(R"([{"id":"a","intent":"i","on_error":{"retry":-1}}])"),
       "parse error: invalid value: integer `-1`, expected u32 at line 1 column 94"},
      {def_with(R"([{"id":"a","intent":"i","on_error":{"retry":1.5}}])"),
       "parse error: invalid type: floating point `1.5`, expected u32 at line 1 column 95"},
      {def_with(R"([{"id":"a","intent":"i","token_budget":{"max":"9"}}])"),
       "parse error: invalid type: string \"9\", expected u32 at line 1 column 97"},
      {def_with(ok_activity, R"(,"budget":{"total_per_run":4294967296})"),
       "parse error: invalid value: integer `4294967296`, expected u32 at line 1 column 110"},
      {def_with(R"([{"id":"a","intent":"i","on_error":{"fallback":"Skip"}}])"),
       "parse error: unknown variant `Skip`, expected one of `notify_owner`, `skip`, `abort` at line 1 column 101"},
      {R"({"version":"1","id":"","name":"","activities":[]})", "validation error: workflow id is required"},
      {R"({"version":"1","id":"w","name":"","activities":[]})", "validation error: workflow name is required"},
      {def_with("[]"), "validation error: at least one activity is required"},
      {def_with(R"([{"id":"a","intent":""},{"id":"a","intent":""},{"id":"","intent":""}])",
                R"(,"budget":{"total_per_run":1})"),
       "validation error: duplicate activity id: a"},
      {def_with(R"([{"id":"a","intent":""},{"id":"","intent":""}])"), "validation error: activity id is required"},
      {def_with(R"([{"id":"a","intent":""},{"id":"b","intent":""},{"id":"c","intent":""}])",
                R"(,"budget":{"total_per_run":10000})"),
       "validation error: activity token budgets sum (12288) exceeds total_per_run (10000)"},
      {def_with(R"([{"id":"a","intent":"","token_budget":{"max":4294967295}},)"
                R"({"id":"b","intent":"","token_budget":{"max":4294967295}}])",
                R"(,"budget":{"total_per_run":4294967295})"),
       "validation error: activity token budgets sum (8589934590) exceeds total_per_run (4294967295)"},
      {nested(128), "parse error: recursion limit exceeded at line 1 column 196"},
  };
  for (const auto& c : cases) {
    auto def = WorkflowDef::parse(c.text);
    // Stops the test on an accepted text, because error() may only be read when parsing failed.
    ASSERT_FALSE(def) << c.text;
    EXPECT_EQ(def.error().message(), c.message) << c.text;
  }
}

// Ids are compared byte for byte, without trimming or case folding, so "A", "a" and "a " can stand
// side by side. A sum equal to total_per_run passes, and without a budget the total stays 0, which
// sets no limit even on the largest activity maximum.
TEST(WorkflowDefParse, AcceptsTheEdgesOfEachRule) {
  const std::vector<std::string> accepted = {
      nested(127),
      def_with(R"([{"id":" ","intent":""},{"id":"A","intent":""},{"id":"a","intent":""},{"id":"a ","intent":""}])"),
      def_with(R"([{"id":"a","intent":""},{"id":"b","intent":""},{"id":"c","intent":""}])",
               R"(,"budget":{"total_per_run":12288})"),
      def_with(R"([{"id":"a","intent":"","token_budget":{"max":4294967295},"on_error":{"retry":0}}])"),
      R"({"version":"1","id":" ","name":" ","activities":[{"id":"a","intent":"i","on_error":{"fallback":"abort"}}]})",
  };
  for (const auto& text : accepted) {
    auto def = WorkflowDef::parse(text);
    EXPECT_TRUE(def) << text << ": " << (def ? "" : def.error().message());
  }
}

}  // namespace
}  // namespace vexo::workflow

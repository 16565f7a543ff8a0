/*
 * Checks what the tool declares about itself, how a call finds its resource, and how malformed
 * input is answered. A non-empty resource is taken exactly as written; without one the action word
 * decides, and a word that settles nothing gets an error listing the choices. The tests use
 * bare(), so replies come from the database and the tool alone. Exact reply texts are compared,
 * which means a change of wording in the tool has to be made here too.
 */
#include "tools/bot/bot_tool.hpp"

#include <gtest/gtest.h>

#include "tools/bot/bot_fixture.hpp"

namespace vexo::tools::bot::test {
namespace {

using BotToolDispatch = BotFixture;

// The description is pinned at its start and end only, and the schema by its property count, so a
// new input parameter means raising the 19.
TEST_F(BotToolDispatch, DescribesItselfToTheModel) {
  const BotTool tool = bare();
  EXPECT_EQ(tool.name(), "agent");
  EXPECT_FALSE(tool.requires_approval());
  EXPECT_TRUE(tool.description().starts_with("Agent self-management \u2014 memory, tasks"));
  EXPECT_TRUE(tool.description().ends_with("action: \"deliberate\", task: \"How to approach X\")"));
  const nlohmann::json schema = tool.schema();
  EXPECT_EQ(schema["required"], nlohmann::json::array({"action"}));
  EXPECT_EQ(schema["properties"].size(), 19u);
  EXPECT_EQ(schema["properties"]["resource"]["enum"],
            nlohmann::json::array({"memory", "task", "session", "context", "advisors", "ask"}));
  EXPECT_EQ(schema["properties"]["options"],
            nlohmann::json({{"type", "array"}, {"description", "Options for select action"}}));
  // Written out, the keys come in byte order.
  EXPECT_TRUE(schema.dump().starts_with(R"({"properties":{"action":{"description":"Action to perform")"));
  // Both queries must also cope with an array, a null and an object without an action, since they
  // are called with the raw input.
  for (const char* input : {R"({"action": "spawn"})", R"({"resource": "ask"})", "[]", "null"}) {
    const auto json = nlohmann::json::parse(input);
    EXPECT_FALSE(tool.requires_approval_for(json)) << input;
    EXPECT_FALSE(tool.resource_kind(json).has_value()) << input;
  }
}

// Each row's answer names the resource that served it.
TEST_F(BotToolDispatch, SettlesTheResourceAndDispatchesExactly) {
  const BotTool tool = bare();
  // The migrated schema brings advisors of its own; left in place, the deliberate row below would
  // answer with their perspectives.
  db.exec("DELETE FROM advisors");
  const std::string required = "Resource is required. Available: memory, task, session, context, advisors, ask";
  struct Case {
    const char* input;
    ToolResult expected;
  };
  // "status" goes to task although session has one too, while "list" and "clear" fit several
  // resources and are refused. "Recall" is refused because matching is case-sensitive. An empty
  // resource counts as absent, so "deliberate" still reaches advisors, but "Memory" is present and
  // unknown, which gives a different error.
  const Case cases[] = {
      {R"({"key": "x"})", ToolResult::error("Failed to parse input: missing field `action`")},
      {R"({"action": "recall", "key": "x"})", ToolResult::ok("No memory found for key: x")},
      {R"({"action": "status"})", ToolResult::error("task_id is required, or orchestrator not ready")},
      {R"({"action": "list"})", ToolResult::error(required)},
      {R"({"action": "clear"})", ToolResult::error(required)},
      {R"({"action": "Recall"})", ToolResult::error(required)},
      {R"({"resource": "", "action": "deliberate", "task": "t"})",
       ToolResult::ok("No advisors configured. Proceeding with own judgment on: t")},
      {R"({"resource": "Memory", "action": "list"})",
       ToolResult::error("Resource Memory not available. Available: memory, task, session, context, advisors, ask")},
      {R"({"resource": "session", "action": "status"})", ToolResult::ok("Current session: s1")},
      {R"({"action": "history"})", ToolResult::ok("No messages in session: s1")},
      {R"({"action": "compact"})",
       ToolResult::ok("Context compaction noted. The agentic loop will apply sliding window pruning on the next "
                      "iteration.")},
      {R"({"action": "confirm", "text": "Proceed?"})",
       ToolResult::ok(R"({"action":"confirm","awaitingResponse":true,"options":[],"text":"Proceed?","type":"ask"})")},
      {R"({"resource": "task", "action": "list"})", ToolResult::ok("No pending tasks.")},
      {R"({"resource": "memory", "action": "Store"})",
       ToolResult::error("Unknown memory action: Store. Available: store, recall, search, list, delete, clear")},
  };
  // The input is printed with a failure because the rows share one expectation.
  for (const Case& c : cases) EXPECT_EQ(call(tool, c.input), c.expected) << c.input;
}

TEST_F(BotToolDispatch, AnyJsonShapeEndsInAResult) {
  const BotTool tool = bare();
  // Only action and resource are strict about type: a number in either fails the whole parse, as
  // does input that is not an object.
  for (const char* input :
       {"null", "42", R"("text")", "[]", R"({"action": 5})", R"({"action": "store", "resource": 1})"}) {
    const ToolResult result = call(tool, input);
    EXPECT_TRUE(result.is_error) << input;
    EXPECT_TRUE(result.content.starts_with("Failed to parse input: ")) << input << " -> " << result.content;
  }
  // A member of the wrong type counts as absent, in every resource.
  EXPECT_EQ(call(tool, R"({"action": "store", "key": ["k"], "value": {"v": 1}})"),
            ToolResult::error("key and value are required"));
  // A null text gets the same reply as a missing one.
  EXPECT_EQ(call(tool, R"({"resource": "ask", "action": "prompt", "text": null})"),
            ToolResult::error("text is required for ask operations"));
}

}  // namespace
}  // namespace vexo::tools::bot::test

/*
 * Checks how a model's reply becomes a list of sub-tasks, first with the parser alone and then
 * through decompose_task with a scripted provider behind a runner. The parser takes the JSON array
 * out of the reply; decompose_task sends the fixed prompt plus the task, limits the number of
 * tasks and turns them into nodes. Failures come back as error text whose wording the tests
 * compare. Replies are scripted before the runner is used.
 */
#include "agent/orchestration/decompose.hpp"

#include <gtest/gtest.h>

#include "agent/runner_harness.hpp"
#include "common/text.hpp"

namespace vexo::agent::orchestration::decompose {
namespace {

using test_support::ScriptedProvider;

std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  // The call itself moves pos forward and gives a false result at the end of the text, so the loop
  // needs no step of its own.
  for (std::size_t pos = 0; common::text::next_code_point(text, pos);) ++count;
  return count;
}

// Builds n independent tasks with the ids "1" to n; for n = 0 the result is "[]".
std::string tasks_json(int n) {
  std::string out = "[";
  for (int i = 1; i <= n; ++i) {
    if (i > 1) out += ",";
    out += R"({"id":")" + std::to_string(i) + R"(","description":"d","prompt":"p"})";
  }
  return out + "]";
}

TEST(DecomposeTest, ParsesTheArrayOutOfTheReply) {
  struct Case {
    std::string name;
    std::string reply;
    std::optional<std::size_t> count;  // nothing: a parse error
  };
  const std::string one = R"({"id": "1", "description": "d", "prompt": "p"})";
  // Text around the array is tolerated, but a further closing bracket after it is not. An element
  // may be an object or a plain array in the order id, description, prompt. Unknown keys are
  // ignored and repeated ones refused. The optional depends_on and agent_type may be left out but
  // must not be null, and numbers are not converted to strings.
  const std::vector<Case> cases = {
      {"fenced", "```json\n[" + one + "]\n```", 1},
      {"sentences around", "Here it is:\n[" + one + "]\nGood luck.", 1},
      {"bracket after the array", "[" + one + "] as noted in [1]", std::nullopt},
      {"empty array", "[]", 0},
      {"JSON fence in capitals", "```JSON\n[" + one + "]\n```", 1},
      {"positional element", R"([["1", "d", "p"]])", 1},
      {"short positional element", R"([["1", "d"]])", std::nullopt},
      {"extra key", R"([{"id": "1", "description": "d", "prompt": "p", "priority": 3}])", 1},
      {"null depends_on", R"([{"id": "1", "description": "d", "prompt": "p", "depends_on": null}])", std::nullopt},
      {"null agent_type", R"([{"id": "1", "description": "d", "prompt": "p", "agent_type": null}])", std::nullopt},
      {"missing prompt", R"([{"id": "1", "description": "d"}])", std::nullopt},
      {"numeric id", R"([{"id": 1, "description": "d", "prompt": "p"}])", std::nullopt},
      {"numeric dependency", R"([{"id": "1", "description": "d", "prompt": "p", "depends_on": [2]}])", std::nullopt},
      {"repeated key", R"([{"id": "1", "id": "2", "description": "d", "prompt": "p"}])", std::nullopt},
      {"empty reply", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto tasks = parse_tasks(c.reply);
    // Tests whether a count is present, not its value, so the empty array with count 0 is checked
    // as a success.
    if (c.count) {
      ASSERT_TRUE(tasks) << c.name << ": " << tasks.error();
      EXPECT_EQ(tasks->size(), *c.count) << c.name;
    } else {
      ASSERT_FALSE(tasks) << c.name;
      EXPECT_TRUE(tasks.error().starts_with("Failed to parse decomposition JSON: ")) << c.name << ": " << tasks.error();
    }
  }
}

TEST(DecomposeTest, ParseErrorQuotesTheFirst200BytesOfTheReply) {
  std::string reply;
  // Each round adds ten ASCII bytes, 300 in all. With no bracket in the text parsing must fail,
  // and a cut at byte 200 cannot split a character.
  for (int i = 0; i < 30; ++i) reply += "abcdefghi" + std::to_string(i % 10);
  ASSERT_EQ(reply.size(), 300u);
  const auto tasks = parse_tasks(reply);
  ASSERT_FALSE(tasks);
  EXPECT_TRUE(tasks.error().ends_with(" \u2014 response: " + reply.substr(0, 200))) << tasks.error();
}

TEST(DecomposeTest, PromptIsTheFixedTextOf884Characters) {
  EXPECT_EQ(code_points(kDecompositionPrompt), 884u);
  // The task is appended directly to the prompt, so the trailing space after "Task:" is part of
  // the format.
  EXPECT_TRUE(kDecompositionPrompt.ends_with("- Maximum 10 sub-tasks\n\nTask: "));
}

class DecomposeTaskTest : public test_support::RunnerTest {};

TEST_F(DecomposeTaskTest, CountsTypesAndErrors) {
  struct Case {
    std::string name;
    std::string reply;
    std::optional<std::string> error;
  };
  // Ten is the largest count accepted and eleven the first refused. An empty array, which the
  // parser accepts, is an error at this level.
  const std::vector<Case> cases = {
      {"none", "[]", "Decomposition returned empty task list"},
      {"ten", tasks_json(10), std::nullopt},
      {"eleven", tasks_json(11), "Decomposition returned 11 tasks, maximum is 10"},
  };
  for (const auto& c : cases) {
    // A new provider per case, so the call count and the first request belong to this case alone.
    auto provider = std::make_shared<ScriptedProvider>();
    provider->add(test_support::reply_text(c.reply));
    const Runner runner = make_runner({provider});
    const auto nodes = decompose_task(runner, "the task");
    if (c.error) {
      ASSERT_FALSE(nodes) << c.name;
      EXPECT_EQ(nodes.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(nodes) << c.name << ": " << nodes.error();
      EXPECT_EQ(nodes->size(), 10u);
    }
    // One call even where the count is refused: a bad plan is not asked for again.
    ASSERT_EQ(provider->calls(), 1u);
    const auto request = provider->requests().front();
    ASSERT_EQ(request.messages.size(), 1u);
    EXPECT_EQ(request.messages[0].content, std::string(kDecompositionPrompt) + "the task");
    // The decomposition call offers the model no tools, so it can only answer with text.
    EXPECT_TRUE(request.tools.empty());
  }
}

TEST_F(DecomposeTaskTest, NodesCarryTypesAndDependenciesAsGiven) {
  // The array is split over two text pieces with the error between them, so it parses only if both
  // pieces are joined.
  auto provider = std::make_shared<ScriptedProvider>();
  // An error inside the stream does not fail the call: the text around it is the reply.
  provider->add(test_support::events({
      ai::StreamEvent::text_delta(R"([{"id":"1","description":"a","prompt":"p1","agent_type":"Explore"},)"),
      ai::StreamEvent::error_event("overloaded"),
      ai::StreamEvent::text_delta(R"({"id":"2","description":"b","prompt":"p2","agent_type":"PLAN",)"
                                  R"("depends_on":["1","1","9"]},)"
                                  R"({"id":"3","description":"c","prompt":"p3","agent_type":" plan"},)"
                                  R"({"id":"4","description":"d","prompt":"p4","agent_type":"research"}])"),
      ai::StreamEvent::done(),
  }));
  const Runner runner = make_runner({provider});
  const auto nodes = decompose_task(runner, "t");
  ASSERT_TRUE(nodes) << nodes.error();
  ASSERT_EQ(nodes->size(), 4u);
  // Type names ignore case, so "PLAN" becomes Plan, but they are not trimmed: " plan" falls back
  // to General just like the unknown "research".
  EXPECT_EQ((*nodes)[0].agent_type, AgentType::Explore);
  EXPECT_EQ((*nodes)[1].agent_type, AgentType::Plan);
  // Dependencies are passed on untouched, including the repeated "1" and the "9" that no task has.
  // Checking them is left to the code that uses the nodes.
  EXPECT_EQ((*nodes)[1].depends_on, (std::vector<std::string>{"1", "1", "9"}));
  EXPECT_EQ((*nodes)[2].agent_type, AgentType::General);
  EXPECT_EQ((*nodes)[3].agent_type, AgentType::General);
  for (const auto& n : *nodes) {
    EXPECT_EQ(n.status, TaskStatus::Pending);
    EXPECT_TRUE(n.model_override.empty());
  }
}

TEST_F(DecomposeTaskTest, FailsWithoutProviderOrWhenTheCallFails) {
  const Runner empty = make_runner({});
  // Both failures share the same prefix; what follows is the text of the underlying error, here
  // from the runner and below from the provider.
  EXPECT_EQ(decompose_task(empty, "t").error(),
            "Decomposition LLM call failed: request error: No providers configured");
  auto provider = std::make_shared<ScriptedProvider>();
  provider->add(test_support::fail(ai::ProviderError::rate_limit()));
  const Runner runner = make_runner({provider});
  EXPECT_EQ(decompose_task(runner, "t").error(), "Decomposition LLM call failed: rate limit exceeded");
}

}  // namespace
}  // namespace vexo::agent::orchestration::decompose

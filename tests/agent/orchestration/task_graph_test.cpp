/*
 * Builds small task graphs by hand and checks what TaskGraph says about them: whether they are
 * valid, which tasks are ready, which results a dependant receives and how the final text is
 * joined. No task is executed. The complete() and fail() helpers stand in for execution by writing
 * status and result or error straight into the graph's own map, so a test sets a state and then
 * queries the same graph.
 */
#include "agent/orchestration/task_graph.hpp"

#include <gtest/gtest.h>

namespace vexo::agent::orchestration {
namespace {

TaskNode node(std::string id, std::vector<std::string> depends_on = {}, std::string description = "") {
  TaskNode n;
  n.id = id;
  n.prompt = "do " + id;
  // The default description shows up in joined headings: id "10" gives "task 10", and
  // join_results() prints it as "## task 10 (Task 10)".
  n.description = description.empty() ? "task " + id : description;
  n.depends_on = std::move(depends_on);
  return n;
}

void complete(TaskGraph& graph, const std::string& id, std::string result) {
  auto& n = graph.tasks().at(id);
  n.status = TaskStatus::Completed;
  n.result = std::move(result);
}

void fail(TaskGraph& graph, const std::string& id, std::string error) {
  auto& n = graph.tasks().at(id);
  n.status = TaskStatus::Failed;
  n.error = std::move(error);
}

// When a graph has both faults, the missing dependency is the one reported: "missing beside a
// cycle" has a self-loop on 1 and an unknown 9, and only the 9 is named.
TEST(TaskGraphTest, ValidationReportsMissingDependenciesBeforeCycles) {
  struct Case {
    std::string name;
    std::vector<TaskNode> nodes;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"empty", {}, std::nullopt},
      {"diamond", {node("1"), node("2", {"1"}), node("3", {"1", "2"})}, std::nullopt},
      {"self", {node("1", {"1"})}, "Task graph contains a cycle"},
      {"pair", {node("1", {"2"}), node("2", {"1"})}, "Task graph contains a cycle"},
      {"missing beside a cycle", {node("1", {"1"}), node("2", {"9"})}, "Task '2' depends on '9' which does not exist"},
      {"repeated dependency", {node("1"), node("2", {"1", "1"})}, std::nullopt},
  };
  for (const auto& c : cases) {
    const TaskGraph graph(c.nodes);
    const auto valid = graph.validate();
    if (c.error) {
      ASSERT_FALSE(valid) << c.name;
      EXPECT_EQ(valid.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(valid) << c.name << ": " << valid.error();
    }
  }
}

TEST(TaskGraphTest, ReadyFollowsCompletionAndAFailureBlocksDependants) {
  // Task 4 names an id that is not in the graph, so it stays out of the ready list throughout.
  // After 2 fails, task 3 stays blocked although its other dependency, 1, is complete.
  TaskGraph graph({node("1"), node("2", {"1"}), node("3", {"1", "2"}), node("4", {"ghost"})});
  EXPECT_EQ(graph.ready_tasks(), std::vector<std::string>{"1"});
  complete(graph, "1", "one");
  EXPECT_EQ(graph.ready_tasks(), std::vector<std::string>{"2"});
  fail(graph, "2", "boom");
  EXPECT_TRUE(graph.ready_tasks().empty());
}

TEST(TaskGraphTest, DependencyResultsFollowDependsOnOrderOncePerMention) {
  // The result list mirrors depends_on: 2 is mentioned twice and appears twice, while "ghost" has
  // no node and is passed over.
  TaskGraph graph({node("1", {}, "first"), node("2", {}, "second"), node("3", {"2", "1", "2", "ghost"})});
  complete(graph, "1", "one");
  complete(graph, "2", "two");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(graph.dependency_results(graph.tasks().at("3")),
            (Pairs{{"second", "two"}, {"first", "one"}, {"second", "two"}}));
}

TEST(TaskGraphTest, JoinShowsLeavesInByteOrderAndFallsBackToEveryResult) {
  {
    // Ids are compared as text, so "10" comes before "2".
    TaskGraph graph({node("2"), node("10")});
    complete(graph, "2", "B");
    complete(graph, "10", "A");
    EXPECT_EQ(graph.join_results(), "## task 10 (Task 10)\n\nA\n\n---\n\n## task 2 (Task 2)\n\nB");
  }
  {
    TaskGraph graph({node("1"), node("2", {"1"}), node("3", {"1", "2"})});
    complete(graph, "1", "one");
    complete(graph, "2", "two");
    complete(graph, "3", "three");
    EXPECT_EQ(graph.join_results(), "## task 3 (Task 3)\n\nthree");
  }
  {
    // Leaves 2 and 3 both failed, and a failure counts as something to show. The completed task 1
    // is therefore not used as a fallback.
    TaskGraph graph({node("1"), node("2", {"1"}), node("3")});
    complete(graph, "1", "one");
    fail(graph, "2", "boom");
    fail(graph, "3", "bang");
    EXPECT_EQ(
        graph.join_results(),
        "## task 2 (Task 2) \u2014 FAILED\n\nError: boom\n\n---\n\n## task 3 (Task 3) \u2014 FAILED\n\nError: bang");
  }
  {
    // No leaf has anything: the finished sub-tasks stand in, errors left out.
    TaskGraph graph({node("1"), node("2", {"1"})});
    complete(graph, "1", "one");
    EXPECT_EQ(graph.join_results(), "## task 1 (Task 1)\n\none");
  }
  EXPECT_EQ(TaskGraph({}).join_results(), "");
}

TEST(TaskGraphTest, ARepeatedIdKeepsTheLaterNodeAndTheEarlierEdges) {
  // The second "1" replaces the first, but the edge from 2 to "1" still holds, so "1" is no leaf
  // and the join shows task 2 alone.
  TaskGraph graph({node("1", {}, "early"), node("2", {"1"}), node("1", {}, "late")});
  ASSERT_EQ(graph.tasks().size(), 2u);
  EXPECT_EQ(graph.tasks().at("1").description, "late");
  complete(graph, "1", "x");
  complete(graph, "2", "y");
  EXPECT_EQ(graph.join_results(), "## task 2 (Task 2)\n\ny");
}

}  // namespace
}  // namespace vexo::agent::orchestration

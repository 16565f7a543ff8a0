#pragma once
// TaskGraph: the sub-tasks a task was broken into, keyed by id, with the reverse dependency edges. It is
// validated once (every dependency exists, no cycle), asked which sub-tasks may start while they run, and
// finally joins the outputs of the sub-tasks nothing depends on into one text.
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "agent/orchestration/agent_type.hpp"

namespace vexo::agent::orchestration {

enum class TaskStatus { Pending, Running, Completed, Failed };

struct TaskNode {
  std::string id{};
  std::string prompt{};
  std::string description{};              // heads the sub-task's section and labels its output for dependants
  std::string model_override{};           // empty: none
  std::vector<std::string> depends_on{};  // in the model's order, repeats kept
  std::optional<std::string> result{};
  std::optional<std::string> error{};
  AgentType agent_type = AgentType::General;
  TaskStatus status = TaskStatus::Pending;
};

class TaskGraph {
 public:
  // Takes the sub-tasks; of two with one id the later is kept, but the edges of both are recorded.
  explicit TaskGraph(std::vector<TaskNode> nodes);

  // A dependency on a missing id ("Task 'a' depends on 'b' which does not exist"), or "Task graph contains
  // a cycle" (a sub-task naming itself included).
  std::expected<void, std::string> validate() const;
  // The pending sub-tasks whose every dependency is completed (a failed one keeps them waiting for good).
  std::vector<std::string> ready_tasks() const;
  // (description, result) of each finished prerequisite, in depends_on order, once per mention.
  std::vector<std::pair<std::string, std::string>> dependency_results(const TaskNode& node) const;
  // The sections of the leaves (ids in byte order: "10" before "2"), failed leaves marked; when no leaf has
  // anything, the results of every finished sub-task. Sections are joined by "\n\n---\n\n".
  std::string join_results() const;

  std::unordered_map<std::string, TaskNode>& tasks() { return tasks_; }
  const std::unordered_map<std::string, TaskNode>& tasks() const { return tasks_; }

 private:
  std::unordered_map<std::string, TaskNode> tasks_;
  std::unordered_map<std::string, std::vector<std::string>> dependents_;
};

}  // namespace vexo::agent::orchestration

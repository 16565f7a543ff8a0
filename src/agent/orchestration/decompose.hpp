#pragma once
// Task decomposition: one model call breaks a task into at most ten sub-tasks with dependencies between them,
// read from the JSON array in the reply and turned into nodes of a task graph.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "agent/orchestration/task_graph.hpp"

namespace vexo::agent {
class Runner;
}

namespace vexo::agent::orchestration::decompose {

// The instructions the task text is appended to.
extern const std::string_view kDecompositionPrompt;
inline constexpr std::size_t kMaxSubTasks = 10;

// One element of the model's array: an object, or an array giving the fields by position in this order.
struct RawTask {
  std::string id;
  std::string description;
  std::string prompt;
  std::string agent_type = "general";
  std::vector<std::string> depends_on;
};

// The array in the reply: fences stripped, then the text from the first "[" to the last "]" read strictly.
// Errors read "Failed to parse decomposition JSON: <reader error> — response: <first 200 bytes of the reply>".
std::expected<std::vector<RawTask>, std::string> parse_tasks(std::string_view reply);

// Asks the runner's first provider (no permit, no fallback) and returns 1 to 10 pending nodes in the model's
// order, or one error text; errors inside the reply's stream are ignored.
std::expected<std::vector<TaskNode>, std::string> decompose_task(const Runner& runner, std::string_view task);

}  // namespace vexo::agent::orchestration::decompose

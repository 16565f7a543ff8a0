// A model's reply to the task-decomposition prompt: fences, the array between the outer brackets, and the
// sub-task records inside it.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/orchestration/decompose.hpp"
#include "agent/orchestration/task_graph.hpp"
#include "entry_point.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  namespace orch = vexo::agent::orchestration;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto tasks = orch::decompose::parse_tasks(bytes);
  if (!tasks) return 0;
  std::vector<orch::TaskNode> nodes;
  for (auto& task : *tasks) {
    orch::TaskNode node;
    node.id = task.id;
    node.description = task.description;
    node.depends_on = task.depends_on;
    nodes.push_back(std::move(node));
  }
  const orch::TaskGraph graph(std::move(nodes));
  if (graph.validate()) (void)graph.ready_tasks();
  (void)graph.join_results();
  return 0;
}

/*
 * Orders sub-tasks by their dependencies and collects their output. The constructor fills two
 * maps, the nodes by id and the edges from each prerequisite to its dependants; validate and
 * join_results read both, while ready_tasks and dependency_results need only the nodes. Statuses,
 * results and errors are not set here: they have to be written through tasks() between calls for
 * ready_tasks to move on.
 */
#include "agent/orchestration/task_graph.hpp"

#include <algorithm>
#include <deque>
#include <unordered_set>

namespace vexo::agent::orchestration {

namespace {

// The caller must have checked that error is set when failed is true and that result is set
// otherwise, because the optional is read without a test.
std::string task_graph_section(const TaskNode& node, bool failed) {
  std::string out = "## " + node.description + " (Task " + node.id + ")";
  if (failed) return out + " \u2014 FAILED\n\nError: " + *node.error;
  return out + "\n\n" + *node.result;
}

}  // namespace

TaskGraph::TaskGraph(std::vector<TaskNode> nodes) {
  for (auto& node : nodes) {
    // The edges must be recorded before the node is moved into tasks_, which leaves depends_on and
    // id unusable.
    for (const auto& dependency : node.depends_on) dependents_[dependency].push_back(node.id);
    std::string id = node.id;
    tasks_.insert_or_assign(std::move(id), std::move(node));
  }
}

std::expected<void, std::string> TaskGraph::validate() const {
  for (const auto& [id, node] : tasks_) {
    for (const auto& dependency : node.depends_on) {
      if (!tasks_.contains(dependency)) {
        return std::unexpected("Task '" + id + "' depends on '" + dependency + "' which does not exist");
      }
    }
  }
  // Counts open prerequisites and removes finished ones from the front (Kahn's algorithm). A
  // repeated dependency counts twice here and also has two edges, so the count still comes down to
  // 0.
  std::unordered_map<std::string, std::size_t> in_degree;
  std::deque<std::string> queue;
  for (const auto& [id, node] : tasks_) {
    in_degree[id] = node.depends_on.size();
    if (node.depends_on.empty()) queue.push_back(id);
  }
  std::size_t processed = 0;
  while (!queue.empty()) {
    const std::string id = std::move(queue.front());
    queue.pop_front();
    ++processed;
    const auto edges = dependents_.find(id);
    if (edges == dependents_.end()) continue;
    for (const auto& dependent : edges->second) {
      auto& degree = in_degree[dependent];
      // When two nodes share an id, edges of the replaced one remain and can exceed the count.
      // Without this test the unsigned 0 would wrap to a huge number.
      if (degree == 0) continue;
      if (--degree == 0) queue.push_back(dependent);
    }
  }
  // Nodes on a cycle, or behind one, never reach 0 and so are never processed.
  if (processed != tasks_.size()) return std::unexpected(std::string("Task graph contains a cycle"));
  return {};
}

// A node without dependencies is ready at once. The same id is returned again until its status
// leaves Pending, and the order is that of the hash map, so it is not fixed.
std::vector<std::string> TaskGraph::ready_tasks() const {
  std::vector<std::string> ready;
  for (const auto& [id, node] : tasks_) {
    if (node.status != TaskStatus::Pending) continue;
    const bool prerequisites_done = std::ranges::all_of(node.depends_on, [&](const std::string& dependency) {
      const auto found = tasks_.find(dependency);
      return found != tasks_.end() && found->second.status == TaskStatus::Completed;
    });
    if (prerequisites_done) ready.push_back(id);
  }
  return ready;
}

std::vector<std::pair<std::string, std::string>> TaskGraph::dependency_results(const TaskNode& node) const {
  std::vector<std::pair<std::string, std::string>> results;
  for (const auto& dependency : node.depends_on) {
    const auto found = tasks_.find(dependency);
    if (found == tasks_.end() || !found->second.result) continue;
    results.emplace_back(found->second.description, *found->second.result);
  }
  return results;
}

std::string TaskGraph::join_results() const {
  std::vector<std::string> ids;
  ids.reserve(tasks_.size());
  for (const auto& [id, node] : tasks_) ids.push_back(id);
  std::ranges::sort(ids);

  std::vector<std::string> sections;
  for (const auto& id : ids) {
    if (dependents_.contains(id)) continue;
    const TaskNode& node = tasks_.at(id);
    if (node.result) {
      // A result wins over an error when a leaf has both.
      sections.push_back(task_graph_section(node, false));
    } else if (node.error) {
      sections.push_back(task_graph_section(node, true));
    }
  }
  // Reached only when no leaf has a result or an error; errors of inner sub-tasks are left out of
  // this fallback.
  if (sections.empty()) {
    for (const auto& id : ids) {
      const TaskNode& node = tasks_.at(id);
      if (node.result) sections.push_back(task_graph_section(node, false));
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (i > 0) joined += "\n\n---\n\n";
    joined += sections[i];
  }
  return joined;
}

}  // namespace vexo::agent::orchestration

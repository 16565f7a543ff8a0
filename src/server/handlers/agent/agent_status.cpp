/*
 * Builds the status displays from whatever parts of the application state are present. The runner,
 * the tools and the lanes are each tested before use, and an absent one shows as a zero count or
 * an empty list. Task counts come from the database, while the platform details are fixed when the
 * program is compiled.
 */
#include "server/handlers/agent/agent_status.hpp"

#include <nlohmann/json.hpp>

#include "common/version.hpp"
#include "db/queries/pending_tasks.hpp"
#include "server/handlers/common/request.hpp"

namespace vexo::server::handlers::agent {

namespace {

using Json = nlohmann::json;

struct LaneDescription {
  std::string_view name;
  std::string_view text;
};

// The table is searched by name, so its order has no effect on the output; the lanes listed come
// from the running state, not from here.
constexpr LaneDescription kLaneDescriptions[] = {
    {"comm", "Inter-agent messages"},
    {"desktop", "Desktop automation (one mouse/keyboard)"},
    {"dev", "Developer assistant (serialized)"},
    {"events", "Cron jobs and scheduled tasks"},
    {"heartbeat", "Proactive heartbeat ticks"},
    {"main", "User chat (web, CLI, voice)"},
    {"nested", "Tool recursion"},
    {"subagent", "Sub-agent tasks"},
};

// An unknown name gives an empty text, so a lane without an entry here is still listed, with a
// blank description.
std::string_view status_lane_description(std::string_view name) {
  for (const auto& lane : kLaneDescriptions) {
    if (lane.name == name) return lane.text;
  }
  return {};
}

// A failing count reads 0: the status display never fails.
std::size_t status_task_count(const AppState& state, std::string_view task_status) {
  // The tasks are fetched as a list and counted in memory, so the cost grows with the number of
  // rows returned.
  auto tasks = db::queries::list_pending_tasks(state.db, task_status);
  return tasks ? tasks->size() : 0;
}

// The preprocessor picks the branch, so this names the target of the build and does not probe the
// machine at run time.
constexpr std::string_view status_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

}  // namespace

middleware::Answer status(const AppState& state) {
  std::size_t providers = 0;
  // try_size may come back without a number, and value_or turns that into 0, so the status can
  // briefly read "no_providers" although providers are configured.
  if (state.runner) providers = state.runner->services().providers->try_size().value_or(0);
  const std::size_t tools = state.tools ? state.tools->tool_names().size() : 0;
  // Readiness hangs on the providers alone: 1 provider and 0 tools is "ready", 0 providers and 12
  // tools is "no_providers".
  return json_answer(Json{{"status", providers > 0 ? "ready" : "no_providers"},
                          {"providers", providers},
                          {"tools", tools},
                          {"activeTasks", status_task_count(state, "in_progress")},
                          {"queuedTasks", status_task_count(state, "pending")}});
}

Json system_info_json() { return Json{{"arch", status_arch()}, {"os", "linux"}, {"version", common::kAppVersion}}; }

middleware::Answer system_info() { return json_answer(system_info_json()); }

middleware::Answer list_lanes(const AppState& state) {
  Json lanes = Json::array();
  // Without lanes the loop is skipped and the array stays empty, so the key is present either way.
  if (state.lanes) {
    for (const auto& lane : state.lanes->stats()) {
      lanes.push_back({{"name", lane.name},
                       {"description", status_lane_description(lane.name)},
                       {"concurrency", lane.max_concurrent},
                       {"active", lane.active},
                       {"queued", lane.queued}});
    }
  }
  return json_answer(Json{{"lanes", std::move(lanes)}});
}

}  // namespace vexo::server::handlers::agent

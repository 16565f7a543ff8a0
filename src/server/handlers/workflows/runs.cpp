// The runs of a workflow: started by hand, listed, read with their activity results, cancelled.
#include <nlohmann/json.hpp>

#include "server/handlers/workflows/workflows.hpp"
#include "server/http/pagination.hpp"
#include "workflow/manager.hpp"

namespace vexo::server::handlers::workflows {

namespace {

// Upper bound on the runs in one answer: a requested limit of 500 is cut to 100, while a limit of
// 20 stays 20.
constexpr std::int64_t kRunsMaxPage = 100;

using Json = nlohmann::json;
using Outcome = std::expected<Json, common::AppError>;
namespace q = db::queries;

// An empty body gives {}; an object's "inputs" is taken whatever its type; any other JSON value gives {}.
std::expected<Json, common::AppError> runs_inputs(std::string_view body) {
  // Json::parse would reject an empty text, so this check is what lets a run be started without a
  // body.
  if (body.empty()) return Json::object();
  try {
    const Json parsed = Json::parse(body);
    // The object test comes first because a key lookup with at() throws on arrays and scalars, and
    // the handler below catches parse errors only.
    if (parsed.is_object() && parsed.contains("inputs")) return parsed.at("inputs");
    return Json::object();
  } catch (const Json::parse_error& error) {
    return std::unexpected(common::AppError::validation(std::string("invalid JSON: ") + error.what()));
  }
}

// The run when it belongs to this workflow; not found otherwise.
std::expected<q::WorkflowRunRow, common::AppError> runs_of_workflow(const db::DbPool& pool, std::string_view id,
                                                                    std::string_view run_id) {
  // The result has two layers: the outer one carries a store error, the inner one tells whether
  // the row exists.
  auto run = q::get_workflow_run(pool, run_id);
  if (!run) return std::unexpected(run.error());
  // A run reached through another workflow's path gives the same not found as a missing run, so
  // the answer does not reveal that the run id exists elsewhere.
  if (!*run || (*run)->workflow_id != id) return std::unexpected(common::AppError::not_found());
  return std::move(**run);
}

// The inputs are parsed before the manager is looked at, so malformed JSON is reported as a
// validation error even when no manager is present. Nothing is started until both checks pass.
Outcome runs_start(const AppState& state, std::string_view id, std::string_view body) {
  auto inputs = runs_inputs(body);
  if (!inputs) return std::unexpected(inputs.error());
  if (!state.workflows) return std::unexpected(common::AppError::message("workflow manager is not available"));
  auto started = state.workflows->run(std::string(id), std::move(*inputs), "manual", tools::Origin::User);
  if (!started) return std::unexpected(common::AppError::message(started.error()));
  // The manager hands back the new run's id; the row is read again so that the answer has the same
  // shape as in the list and get routes.
  auto run = q::get_workflow_run(state.db, *started);
  if (!run) return std::unexpected(run.error());
  if (!*run) return std::unexpected(common::AppError::not_found());
  return Json{{"run", run_json(**run)}};
}

// Whether the workflow itself exists is not checked here. The total is counted by workflow id
// without limit or offset, so it can be larger than the number of runs in the page.
Outcome runs_list(const db::DbPool& pool, std::string_view id, const Pagination& page) {
  auto runs = q::list_workflow_runs(pool, id, std::min(page.limit, kRunsMaxPage), page.offset);
  if (!runs) return std::unexpected(runs.error());
  auto total = q::count_workflow_runs(pool, id);
  Json list = Json::array();
  for (const auto& run : *runs) list.push_back(run_json(run));
  return Json{{"runs", std::move(list)}, {"total", total ? *total : 0}};
}

Outcome runs_get(const db::DbPool& pool, std::string_view id, std::string_view run_id) {
  auto run = runs_of_workflow(pool, id, run_id);
  if (!run) return std::unexpected(run.error());
  // The results are looked up by run id alone, so the ownership check above has to come first;
  // without it, results of another workflow's run could be returned.
  auto results = q::list_activity_results(pool, run_id);
  if (!results) return std::unexpected(results.error());
  Json activities = Json::array();
  for (const auto& result : *results) activities.push_back(activity_json(result));
  return Json{{"run", run_json(*run)}, {"activities", std::move(activities)}};
}

// The manager cancels by run id and never sees the workflow id, so the match between the two must
// be settled before the call.
Outcome runs_cancel(const AppState& state, std::string_view id, std::string_view run_id) {
  auto run = runs_of_workflow(state.db, id, run_id);
  if (!run) return std::unexpected(run.error());
  if (!state.workflows) return std::unexpected(common::AppError::message("workflow manager is not available"));
  if (auto cancelled = state.workflows->cancel(std::string(run_id)); !cancelled) {
    return std::unexpected(common::AppError::message(cancelled.error()));
  }
  return Json{{"cancelled", true}, {"runId", run_id}};
}

}  // namespace

middleware::Answer run(const AppState& state, std::string_view id, std::string_view body) {
  return to_answer(runs_start(state, id, body));
}

// A query that does not parse is answered at once, before the store is asked for anything.
middleware::Answer list_runs(const AppState& state, std::string_view id, std::string_view raw_query) {
  auto page = parse_pagination(raw_query);
  if (!page) return query_rejection_answer(page.error());
  return to_answer(runs_list(state.db, id, *page));
}

middleware::Answer get_run(const AppState& state, std::string_view id, std::string_view run_id) {
  return to_answer(runs_get(state.db, id, run_id));
}

middleware::Answer cancel_run(const AppState& state, std::string_view id, std::string_view run_id) {
  return to_answer(runs_cancel(state, id, run_id));
}

}  // namespace vexo::server::handlers::workflows

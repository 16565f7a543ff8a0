#pragma once
// Typed statements on installed workflows, their tool bindings, their runs and each run's activity
// results. One pooled connection and one statement per call; no business rules.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/queries/run.hpp"

namespace vexo::db::queries {

// One row of workflows.
struct WorkflowRow {
  std::string id;
  std::optional<std::string> code;
  std::string name;
  std::string version;
  std::string definition;
  std::optional<std::string> skill_md;
  std::optional<std::string> manifest;
  std::int64_t is_enabled = 1;
  std::int64_t installed_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::string> pakt_path;
  bool operator==(const WorkflowRow&) const = default;
};

// One row of workflow_tool_bindings: which tool implements a named interface of a workflow.
struct WorkflowToolBindingRow {
  std::int64_t id = 0;
  std::string workflow_id;
  std::string interface_name;
  std::string tool_code;
  bool operator==(const WorkflowToolBindingRow&) const = default;
};

// One row of workflow_runs.
struct WorkflowRunRow {
  std::string id;
  std::string workflow_id;
  std::string trigger_type;
  std::optional<std::string> trigger_detail;
  std::string status;
  std::optional<std::string> inputs;
  std::optional<std::string> current_activity;
  std::optional<std::int64_t> total_tokens_used;
  std::optional<std::string> error;
  std::optional<std::string> error_activity;
  std::optional<std::string> session_key;
  std::optional<std::string> output;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> completed_at;
  bool operator==(const WorkflowRunRow&) const = default;
};

// One row of workflow_activity_results.
struct ActivityResultRow {
  std::int64_t id = 0;
  std::string run_id;
  std::string activity_id;
  std::string status;
  std::optional<std::int64_t> tokens_used;
  std::optional<std::int64_t> attempts;
  std::optional<std::string> error;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> completed_at;
  bool operator==(const ActivityResultRow&) const = default;
};

// Statistics of the runs of one role's inline workflows.
struct RoleRunStats {
  std::int64_t total_runs = 0;
  std::int64_t completed = 0;
  std::int64_t failed = 0;
  std::int64_t cancelled = 0;
  std::int64_t running = 0;
  std::int64_t total_tokens = 0;
  std::optional<std::int64_t> avg_duration;  // whole seconds, rounded to the nearest
  std::optional<std::int64_t> last_run_at;
  std::optional<std::int64_t> last_success_at;
  std::optional<std::string> last_error;
  bool operator==(const RoleRunStats&) const = default;
};

// One recent failed run of a role.
struct RoleRunError {
  std::string id;
  std::string error;
  std::optional<std::string> error_activity;
  std::int64_t started_at = 0;
  bool operator==(const RoleRunError&) const = default;
};

// Maps a row of the eleven workflows columns, in table order.
QueryResult<WorkflowRow> workflow_from_row(const Statement& row);
// Maps a row of the fourteen workflow_runs columns, output before started_at.
QueryResult<WorkflowRunRow> workflow_run_from_row(const Statement& row);

// Workflows, most recently installed first.
QueryResult<std::vector<WorkflowRow>> list_workflows(const DbPool& pool, std::int64_t limit, std::int64_t offset);
// Number of installed workflows.
QueryResult<std::int64_t> count_workflows(const DbPool& pool);
// The workflow with this id, absent when none.
QueryResult<std::optional<WorkflowRow>> get_workflow(const DbPool& pool, std::string_view id);
// The workflow with this code, absent when none.
QueryResult<std::optional<WorkflowRow>> get_workflow_by_code(const DbPool& pool, std::string_view code);
// Inserts a workflow and returns it with the defaults the database filled in.
QueryResult<WorkflowRow> create_workflow(const DbPool& pool, std::string_view id, std::optional<std::string_view> code,
                                         std::string_view name, std::string_view version, std::string_view definition,
                                         std::optional<std::string_view> skill_md,
                                         std::optional<std::string_view> manifest);
// Replaces name, version, definition, skill_md and manifest; stamps updated_at.
QueryResult<void> update_workflow(const DbPool& pool, std::string_view name, std::string_view version,
                                  std::string_view definition, std::optional<std::string_view> skill_md,
                                  std::optional<std::string_view> manifest, std::string_view id);
// Deletes every run recorded under this workflow id (runs have no foreign key to workflows).
QueryResult<void> delete_workflow_runs(const DbPool& pool, std::string_view workflow_id);
// Deletes a workflow; its tool bindings go with it.
QueryResult<void> delete_workflow(const DbPool& pool, std::string_view id);
// Records where the workflow's package is stored.
QueryResult<void> set_workflow_pakt_path(const DbPool& pool, std::string_view pakt_path, std::string_view id);
// Whether a workflow other than `except_id` stores this pakt_path.
QueryResult<bool> workflow_pakt_path_taken(const DbPool& pool, std::string_view pakt_path, std::string_view except_id);
// Flips is_enabled between 1 and 0.
QueryResult<void> toggle_workflow(const DbPool& pool, std::string_view id);
// The workflow's tool bindings, in the database's order.
QueryResult<std::vector<WorkflowToolBindingRow>> list_workflow_bindings(const DbPool& pool,
                                                                        std::string_view workflow_id);
// Inserts a binding, or gives an existing (workflow, interface) pair the new tool code.
QueryResult<void> upsert_workflow_binding(const DbPool& pool, std::string_view workflow_id,
                                          std::string_view interface_name, std::string_view tool_code);
// Deletes all of a workflow's tool bindings.
QueryResult<void> delete_workflow_bindings(const DbPool& pool, std::string_view workflow_id);
// One tool binding as replace_workflow_bindings takes it.
struct ToolBindingInput {
  std::string interface_name;
  std::string tool_code;
};
// Replaces all of a workflow's tool bindings in one transaction (a later pair of the same interface wins);
// on a failure the earlier set stays.
QueryResult<void> replace_workflow_bindings(const DbPool& pool, std::string_view workflow_id,
                                            const std::vector<ToolBindingInput>& bindings);

// Inserts a run ("running", started now) and returns it.
QueryResult<WorkflowRunRow> create_workflow_run(const DbPool& pool, std::string_view id, std::string_view workflow_id,
                                                std::string_view trigger_type,
                                                std::optional<std::string_view> trigger_detail,
                                                std::optional<std::string_view> inputs,
                                                std::optional<std::string_view> session_key);
// Sets the given ones of status, current_activity and error; with none given it runs nothing.
QueryResult<void> update_workflow_run(const DbPool& pool, std::string_view id, std::optional<std::string_view> status,
                                      std::optional<std::string_view> current_activity,
                                      std::optional<std::string_view> error);
// Writes the final status, tokens, error fields and output (absent ones as NULL) and stamps completed_at.
QueryResult<void> finish_workflow_run(const DbPool& pool, std::string_view status, std::int64_t total_tokens,
                                      std::optional<std::string_view> error,
                                      std::optional<std::string_view> error_activity,
                                      std::optional<std::string_view> output, std::string_view id);
// Stamps completed_at = now on a run that has none yet; nothing else changes.
QueryResult<void> stamp_workflow_run_completed(const DbPool& pool, std::string_view id);
// The runs of a workflow id, newest first.
QueryResult<std::vector<WorkflowRunRow>> list_workflow_runs(const DbPool& pool, std::string_view workflow_id,
                                                            std::int64_t limit, std::int64_t offset);
// Number of runs of a workflow id.
QueryResult<std::int64_t> count_workflow_runs(const DbPool& pool, std::string_view workflow_id);
// The run with this id, absent when none.
QueryResult<std::optional<WorkflowRunRow>> get_workflow_run(const DbPool& pool, std::string_view id);
// Marks every run still "running" as cancelled by a server restart; returns how many it changed.
QueryResult<std::uint64_t> cancel_orphaned_runs(const DbPool& pool);
// Records one activity outcome of a run (times in Unix seconds).
QueryResult<void> insert_activity_result(const DbPool& pool, std::string_view run_id, std::string_view activity_id,
                                         std::string_view status, std::int64_t tokens_used, std::int64_t attempts,
                                         std::optional<std::string_view> error, std::int64_t started_at,
                                         std::int64_t completed_at);
// A run's activity results, oldest first.
QueryResult<std::vector<ActivityResultRow>> list_activity_results(const DbPool& pool, std::string_view run_id);
// Statistics of the runs recorded under "role:" + role_id.
QueryResult<RoleRunStats> workflow_run_stats(const DbPool& pool, std::string_view role_id);
// The five newest failed runs with an error recorded under "role:" + role_id.
QueryResult<std::vector<RoleRunError>> recent_workflow_errors(const DbPool& pool, std::string_view role_id);

}  // namespace vexo::db::queries

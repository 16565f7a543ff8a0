#pragma once
// The scheduled tasks routes: list, create, read, edit, delete, switch on and off, run history, and the run
// started by hand. Tasks belong to the installation, so every signed-in user sees every task.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "db/queries/cron_jobs.hpp"
#include "server/handlers/common/request.hpp"
#include "server/http/api_handler.hpp"

namespace vexo::server::handlers::tasks {

// The thirteen-key JSON of a task (enabled as a boolean: true when set and not 0).
nlohmann::json task_json(const db::queries::CronJob& job);
// The seven-key JSON of one run of a task.
nlohmann::json run_json(const db::queries::CronRun& run);

middleware::Answer list_tasks(const db::DbPool& pool, std::string_view raw_query);
middleware::Answer create_task(const db::DbPool& pool, const RequestBody& body);
middleware::Answer get_task(const db::DbPool& pool, std::string_view name);
middleware::Answer update_task(const db::DbPool& pool, std::string_view name, const RequestBody& body);
middleware::Answer delete_task(const db::DbPool& pool, std::string_view name);
middleware::Answer toggle_task(const db::DbPool& pool, std::string_view name);
middleware::Answer task_history(const db::DbPool& pool, std::string_view name, std::string_view raw_query);

// Opens a history row, starts the run on its own thread and answers at once; the run closes the row, records
// itself on the task and tells the UI with "task_complete".
middleware::Answer run_task(const AppState& state, std::string_view name);

void add_routes(ApiHandlers& table);

}  // namespace vexo::server::handlers::tasks

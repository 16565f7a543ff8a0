// The installed workflows: list, create or install, read, edit, delete and switch on and off.
#include <nlohmann/json.hpp>

#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/random.hpp"
#include "config/data_dir.hpp"
#include "config/defaults.hpp"
#include "server/deps/cascade.hpp"
#include "server/deps/collectors.hpp"
#include "server/handlers/common/package_dir.hpp"
#include "server/handlers/workflows/body.hpp"
#include "server/handlers/workflows/workflows.hpp"
#include "server/http/pagination.hpp"
#include "workflow/definition.hpp"
#include "workflow/triggers.hpp"

namespace vexo::server::handlers::workflows {

namespace {

constexpr std::string_view kWorkflowsTarget = "vexo_server::handlers::workflows";
// Upper bound for one page: a request with limit 500 gets at most 100 workflows.
constexpr std::int64_t kCatalogueMaxPage = 100;

using Json = nlohmann::json;
using Outcome = std::expected<Json, common::AppError>;
namespace q = db::queries;

// The view points into the given string, so callers keep the optional in a local variable until
// the query has run.
std::optional<std::string_view> catalogue_view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// Separates a failed query from a missing row, which becomes not_found, so callers can use the row
// without a further check.
std::expected<q::WorkflowRow, common::AppError> catalogue_existing(const db::DbPool& pool, std::string_view id) {
  auto row = q::get_workflow(pool, id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(common::AppError::not_found());
  return std::move(**row);
}

Outcome catalogue_answer(const db::DbPool& pool, std::string_view id) {
  auto row = catalogue_existing(pool, id);
  if (!row) return std::unexpected(row.error());
  return Json{{"workflow", workflow_json(*row)}};
}

// Turns a parser error into a validation error carrying the parser's message, so the client learns
// what is wrong with the definition.
std::expected<workflow::WorkflowDef, common::AppError> catalogue_parse(std::string_view definition) {
  auto parsed = workflow::WorkflowDef::parse(definition);
  if (!parsed) return std::unexpected(common::AppError::validation(parsed.error().message()));
  return std::move(*parsed);
}

// The workflow's own directory under <user dir>/workflows with workflow.json written; failures only skip it.
void catalogue_write_files(const db::DbPool& pool, const q::WorkflowRow& row) {
  auto user = config::defaults::user_dir();
  if (!user) return;
  // A failed lookup counts as taken: when it is unclear whether another workflow owns a directory,
  // that directory is not used.
  const auto taken = [&](const std::string& path) {
    auto found = q::workflow_pakt_path_taken(pool, path, row.id);
    return !found || *found;
  };
  const auto dir = package_dir_for(*user / "workflows", row.name, row.id, taken);
  if (!dir) return;
  // The error_code form does not throw, and a directory that already exists is not an error.
  std::error_code error;
  std::filesystem::create_directories(*dir, error);
  if (error) return;
  // The path is stored in the row only after the file is written, so a failure up to here leaves
  // the row without a directory that lacks its workflow.json.
  if (!common::fs::write_file_atomic(*dir / "workflow.json", row.definition)) return;
  (void)q::set_workflow_pakt_path(pool, dir->string(), row.id);
}

// The directory of a deleted workflow, removed only when it is one of the package folders' own and no other
// row names it.
void catalogue_remove_dir(const db::DbPool& pool, std::string_view id, const std::string& path) {
  auto data = config::data_dir();
  if (!data) return;
  // Same rule as when the directory was chosen, here with the effect that a failed lookup leaves
  // the directory on disk.
  const auto taken = [&](const std::string& candidate) {
    auto found = q::workflow_pakt_path_taken(pool, candidate, id);
    return !found || *found;
  };
  // The path comes from a database row and remove_all deletes recursively, so this check has to
  // stay ahead of it.
  if (!removable_package_path(path, *data, "workflows", taken)) return;
  std::error_code error;
  std::filesystem::remove_all(path, error);
  // The row is already gone at this point, so a failure is logged and the request still succeeds.
  // A directory that no longer exists is not an error for remove_all.
  if (error) {
    VLOG_WARN(kWorkflowsTarget, "failed to remove workflow directory",
              {{"workflow_id", id}, {"path", path}, {"error", error.message()}});
  }
}

Outcome catalogue_list(const db::DbPool& pool, const Pagination& page) {
  auto rows = q::list_workflows(pool, std::min(page.limit, kCatalogueMaxPage), page.offset);
  if (!rows) return std::unexpected(rows.error());
  // Counted apart from the page, so total can be larger than the list. If the count fails, the
  // list is still sent, with a total of 0.
  auto total = q::count_workflows(pool);
  Json list = Json::array();
  for (const auto& row : *rows) list.push_back(workflow_json(row));
  return Json{{"workflows", std::move(list)}, {"total", total ? *total : 0}};
}

// Everything that can be refused is checked before the first write. Then come the row, its files,
// the event and the dependencies, and no later step undoes the row.
Outcome catalogue_install(const AppState& state, const Json& body) {
  const auto name = text_member(body, "name");
  if (!name) return std::unexpected(common::AppError::validation("name required"));
  const auto definition = text_member(body, "definition");
  if (!definition) return std::unexpected(common::AppError::validation("definition required"));
  // Parsing keeps a broken definition out of the table, and the parsed form is used again below to
  // collect the dependencies.
  auto parsed = catalogue_parse(*definition);
  if (!parsed) return std::unexpected(parsed.error());

  const auto code = text_member(body, "code");
  const auto skill_md = text_member(body, "skillMd");
  const auto manifest = text_member(body, "manifest");
  // The id is made here, not taken from the client, and a missing version becomes "1.0". Absent
  // code, skillMd and manifest are passed on as nothing.
  auto row = q::create_workflow(state.db, common::random::uuid_v4(), catalogue_view(code), *name,
                                text_member(body, "version").value_or("1.0"), *definition, catalogue_view(skill_md),
                                catalogue_view(manifest));
  if (!row) return std::unexpected(row.error());
  // Needs the stored row, because the directory is chosen from its name and id.
  catalogue_write_files(state.db, *row);
  if (state.hub) state.hub->send("workflow_installed", Json{{"workflowId", row->id}, {"name", row->name}});

  // Stays null when the definition has no dependencies, so a client can tell that from a cascade
  // that ran.
  Json cascade = nullptr;
  auto dependencies = deps::collect_workflow_dependencies(*parsed);
  if (!dependencies.empty()) {
    // Starts empty for each installation. The dependencies are installed before the answer is
    // sent, and their outcome is reported in it without changing the stored workflow.
    deps::VisitedSet visited;
    cascade =
        deps::to_json(deps::install_dependencies(std::move(dependencies), deps::cascade_services(state), visited));
  }
  return Json{{"workflow", workflow_json(*row)}, {"cascade", std::move(cascade)}};
}

Outcome catalogue_update(const db::DbPool& pool, std::string_view id, const Json& body) {
  auto row = catalogue_existing(pool, id);
  if (!row) return std::unexpected(row.error());
  const auto given_definition = text_member(body, "definition");
  // A body without a definition falls back to the stored one, which is parsed again below, so even
  // a change of name alone is refused if the stored text does not parse.
  const std::string definition = given_definition.value_or(row->definition);
  if (auto parsed = catalogue_parse(definition); !parsed) return std::unexpected(parsed.error());
  // The given text wins, otherwise the stored value stays. With {"version":"2.0"} only the version
  // changes; an empty string does replace the old text, but no body can turn a stored value back
  // into NULL.
  const auto pick = [&](const char* key, const std::optional<std::string>& stored) {
    auto given = text_member(body, key);
    return given ? given : stored;
  };
  const auto skill_md = pick("skillMd", row->skill_md);
  const auto manifest = pick("manifest", row->manifest);
  auto written = q::update_workflow(pool, text_member(body, "name").value_or(row->name),
                                    text_member(body, "version").value_or(row->version), definition,
                                    catalogue_view(skill_md), catalogue_view(manifest), id);
  if (!written) return std::unexpected(written.error());
  // Runs read the directory's workflow.json before the row, so an edit must reach the file too.
  if (given_definition && row->pakt_path) {
    const auto file = std::filesystem::path(*row->pakt_path) / "workflow.json";
    std::error_code error;
    // A directory that has disappeared is not created again. A new name does not move the
    // directory either: the stored path stays in use.
    if (std::filesystem::is_directory(*row->pakt_path, error)) {
      if (auto saved = common::fs::write_file_atomic(file, definition); !saved) {
        VLOG_WARN(kWorkflowsTarget, "failed to write workflow.json",
                  {{"workflow_id", id}, {"path", file.string()}, {"error", saved.error().message()}});
      }
    }
  }
  return catalogue_answer(pool, id);
}

Outcome catalogue_remove(const AppState& state, std::string_view id) {
  // Read before anything is deleted, because the directory path and the name for the event are
  // needed after the row is gone.
  auto row = catalogue_existing(state.db, id);
  if (!row) return std::unexpected(row.error());
  // The trigger goes first, while the workflow's row still exists.
  workflow::triggers::unregister_workflow_trigger(id, state.db);
  // Failing to delete runs or bindings is only logged and does not stop the removal of the
  // workflow itself.
  if (auto runs = q::delete_workflow_runs(state.db, id); !runs) {
    VLOG_WARN(kWorkflowsTarget, "failed to delete workflow runs",
              {{"workflow_id", id}, {"error", runs.error().message()}});
  }
  if (auto bindings = q::delete_workflow_bindings(state.db, id); !bindings) {
    VLOG_WARN(kWorkflowsTarget, "failed to delete workflow bindings",
              {{"workflow_id", id}, {"error", bindings.error().message()}});
  }
  // The one deletion whose failure ends the request. The directory and the event come after it, so
  // a workflow that is still listed keeps its files and is not announced as uninstalled.
  if (auto deleted = q::delete_workflow(state.db, id); !deleted) return std::unexpected(deleted.error());
  if (row->pakt_path) catalogue_remove_dir(state.db, id, *row->pakt_path);
  if (state.hub) state.hub->send("workflow_uninstalled", Json{{"workflowId", id}, {"name", row->name}});
  return Json{{"message", "Workflow deleted"}};
}

}  // namespace

middleware::Answer list(const AppState& state, std::string_view raw_query) {
  auto page = parse_pagination(raw_query);
  // A malformed query is refused before the database is asked.
  if (!page) return query_rejection_answer(page.error());
  return to_answer(catalogue_list(state.db, *page));
}

middleware::Answer install(const AppState& state, const RequestBody& body) {
  auto json = json_body(body);
  if (!json) return json.error();
  return to_answer(catalogue_install(state, *json));
}

middleware::Answer get(const AppState& state, std::string_view id) { return to_answer(catalogue_answer(state.db, id)); }

middleware::Answer update(const AppState& state, std::string_view id, const RequestBody& body) {
  auto json = json_body(body);
  if (!json) return json.error();
  return to_answer(catalogue_update(state.db, id, *json));
}

middleware::Answer remove(const AppState& state, std::string_view id) { return to_answer(catalogue_remove(state, id)); }

middleware::Answer toggle(const AppState& state, std::string_view id) {
  // The flip returns no row, so the workflow is read again to show its new state; an unknown id
  // that gets past the flip ends there as not_found.
  if (auto flipped = q::toggle_workflow(state.db, id); !flipped) return error_answer(flipped.error());
  return to_answer(catalogue_answer(state.db, id));
}

}  // namespace vexo::server::handlers::workflows

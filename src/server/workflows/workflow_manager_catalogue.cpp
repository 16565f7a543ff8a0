// Creating and removing stored workflows.
#include <filesystem>

#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/path_component.hpp"
#include "common/random.hpp"
#include "common/text.hpp"
#include "config/data_dir.hpp"
#include "config/defaults.hpp"
#include "server/workflows/workflow_manager.hpp"
#include "workflow/triggers.hpp"

namespace vexo::server {
namespace {

constexpr const char* kManagerChangesTarget = "vexo_server::workflow_manager";

// A fresh directory for a created workflow below <user>/workflows: the name itself, or "<name>-<id
// prefix>" when that is taken, so no other workflow's file is ever replaced. Nothing for a name that is not
// one safe path component, or when both are taken.
std::optional<std::filesystem::path> created_workflow_dir(const std::string& name, const std::string& id) {
  if (!common::is_safe_path_component(name)) return std::nullopt;
  auto user = config::defaults::user_dir();
  if (!user) return std::nullopt;
  const auto parent = *user / "workflows";
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return std::nullopt;
  for (const auto& candidate : {parent / name, parent / (name + "-" + id.substr(0, 8))}) {
    if (std::filesystem::create_directory(candidate, ec) && !ec) return candidate;
  }
  return std::nullopt;
}

// True when the path lies inside one of the folders that hold workflow directories.
bool inside_workflow_folders(const std::filesystem::path& path) {
  auto data = config::data_dir();
  if (!data) return false;
  std::error_code ec;
  const auto target = std::filesystem::weakly_canonical(path, ec);
  if (ec) return false;
  for (const auto& folder : {*data / "vexo" / "workflows", *data / "user" / "workflows"}) {
    const auto base = std::filesystem::weakly_canonical(folder, ec);
    if (ec) continue;
    const auto relative = target.lexically_relative(base);
    if (!relative.empty() && *relative.begin() != ".." && relative != ".") return true;
  }
  return false;
}

}  // namespace

std::expected<workflow::WorkflowInfo, std::string> WorkflowManagerImpl::create(const std::string& name,
                                                                               const std::string& definition) {
  if (auto parsed = workflow::WorkflowDef::parse(definition); !parsed) {
    return std::unexpected("invalid workflow definition: " + parsed.error().message());
  }
  const std::string id = common::random::uuid_v4();
  auto row =
      db::queries::create_workflow(services_.db, id, std::nullopt, name, "1.0", definition, std::nullopt, std::nullopt);
  if (!row) return std::unexpected("create_workflow: " + row.error().message());

  if (auto dir = created_workflow_dir(name, id)) {
    if (common::fs::write_file_atomic(*dir / "workflow.json", definition)) {
      (void)db::queries::set_workflow_pakt_path(services_.db, dir->string(), id);
    }
  }
  services_.hub->send("workflow_installed", {{"workflowId", id}, {"name", name}});
  VLOG_INFO(kManagerChangesTarget, "workflow created via agent", {{"workflow_id", id}, {"name", name}});
  return to_info(*row);
}

std::expected<void, std::string> WorkflowManagerImpl::uninstall(const std::string& id_or_name) {
  std::optional<db::queries::WorkflowRow> found;
  if (auto row = db::queries::get_workflow(services_.db, id_or_name); row && *row) found = std::move(**row);
  if (!found) {
    if (auto rows = db::queries::list_workflows(services_.db, 500, 0)) {
      const std::string lowered = common::text::to_lower(id_or_name);
      for (auto& row : *rows) {
        if (common::text::to_lower(row.name) == lowered) {
          found = std::move(row);
          break;
        }
      }
    }
  }
  if (!found) return std::unexpected("workflow '" + id_or_name + "' not found");
  const std::string id = found->id;

  // The schedule job is named after the row's id, so it goes even when the definition no longer parses.
  workflow::triggers::unregister_workflow_trigger(id, services_.db);
  if (auto done = db::queries::delete_workflow_runs(services_.db, id); !done) {
    VLOG_WARN(kManagerChangesTarget, "failed to delete workflow runs",
              {{"workflow_id", id}, {"error", done.error().message()}});
  }
  if (auto done = db::queries::delete_workflow_bindings(services_.db, id); !done) {
    VLOG_WARN(kManagerChangesTarget, "failed to delete workflow bindings",
              {{"workflow_id", id}, {"error", done.error().message()}});
  }
  if (auto done = db::queries::delete_workflow(services_.db, id); !done) {
    return std::unexpected("delete_workflow: " + done.error().message());
  }

  if (!found->pakt_path || found->pakt_path->empty()) return {};
  const std::filesystem::path path(*found->pakt_path);
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return {};
  // Only a directory of the workflow folders that no remaining workflow names is removed.
  bool shared = false;
  if (auto rows = db::queries::list_workflows(services_.db, 100000, 0)) {
    for (const auto& row : *rows) shared = shared || row.pakt_path == found->pakt_path;
  } else {
    shared = true;
  }
  if (shared || !inside_workflow_folders(path)) return {};
  std::filesystem::remove_all(path, ec);
  if (ec) {
    VLOG_WARN(kManagerChangesTarget, "failed to remove workflow directory",
              {{"workflow_id", id}, {"path", *found->pakt_path}, {"error", ec.message()}});
  }
  return {};
}

}  // namespace vexo::server

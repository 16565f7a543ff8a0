/*
 * Answers questions about stored workflows and their runs, and installs new ones from a code. Each
 * call queries the database and turns the rows into info objects, so nothing here is cached or can
 * go stale. Installing goes through the cloud client, stores the artifact and then reads the row
 * back as proof. Single lookups and changes return their errors as text, while the list methods
 * log a failure and return an empty list.
 */
#include "server/workflows/workflow_manager.hpp"

#include <filesystem>

#include "comm/api/redeem.hpp"
#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "pakt/signing_key_cache.hpp"
#include "tools/artifacts/cloud_connection.hpp"
#include "tools/artifacts/persist_artifact.hpp"

namespace vexo::server {
namespace {

constexpr const char* kManagerTarget = "vexo_server::workflow_manager";

// An absent manifest, broken JSON, a non-object and a description that is not a string all give an
// empty text. Parsing is told not to throw; it yields a discarded value instead, which fails the
// is_object test.
std::string manager_manifest_description(const std::optional<std::string>& manifest) {
  if (!manifest) return "";
  auto parsed = nlohmann::json::parse(*manifest, nullptr, false);
  if (!parsed.is_object()) return "";
  const auto found = parsed.find("description");
  return found != parsed.end() && found->is_string() ? found->get<std::string>() : "";
}

}  // namespace

// The constructor is private, so make_shared could not call it. Creation goes through here so that
// a shared_ptr owns every manager, which shared_from_this depends on.
std::shared_ptr<WorkflowManagerImpl> WorkflowManagerImpl::create(WorkflowManagerServices services) {
  return std::shared_ptr<WorkflowManagerImpl>(new WorkflowManagerImpl(std::move(services)));
}

// The row's text is used when the directory or its workflow.json is absent. A file that exists but
// cannot be read, is not UTF-8 or does not parse is an error, not a reason to fall back, so a
// damaged file is never hidden behind the row's copy.
std::expected<workflow::WorkflowDef, std::string> WorkflowManagerImpl::load_definition(
    const db::queries::WorkflowRow& row) const {
  std::string text = row.definition;
  std::error_code ec;
  // With an error_code these checks do not throw; a path that cannot be examined counts as absent.
  if (row.pakt_path && std::filesystem::is_directory(*row.pakt_path, ec)) {
    const auto file = std::filesystem::path(*row.pakt_path) / "workflow.json";
    if (std::filesystem::exists(file, ec)) {
      auto read = common::fs::read_file(file);
      if (!read) return std::unexpected(read.error().message());
      if (!common::text::is_valid_utf8(*read)) return std::unexpected("stream did not contain valid UTF-8");
      text = std::move(*read);
    }
  }
  auto parsed = workflow::WorkflowDef::parse(text);
  if (!parsed) return std::unexpected(parsed.error().message());
  return std::move(*parsed);
}

// A definition that fails to load does not fail the conversion: the workflow is still shown, with
// 0 activities. Since load_definition may read a file, converting a list can cost one file read
// per row.
workflow::WorkflowInfo WorkflowManagerImpl::to_info(const db::queries::WorkflowRow& row) const {
  auto definition = load_definition(row);
  return workflow::WorkflowInfo{row.id,
                                row.name,
                                row.version,
                                manager_manifest_description(row.manifest),
                                row.is_enabled != 0,
                                0,
                                definition ? definition->activities.size() : 0};
}

workflow::WorkflowRunInfo WorkflowManagerImpl::run_info(const db::queries::WorkflowRunRow& row) {
  return workflow::WorkflowRunInfo{row.id,    row.workflow_id, row.status,      row.trigger_type, row.total_tokens_used,
                                   row.error, row.started_at,  row.completed_at};
}

// Returns at most the first 100 workflows. Callers cannot tell a failed query from an empty store;
// only the log shows the difference.
std::vector<workflow::WorkflowInfo> WorkflowManagerImpl::list() {
  auto rows = db::queries::list_workflows(services_.db, 100, 0);
  if (!rows) {
    VLOG_WARN(kManagerTarget, "failed to list workflows", {{"error", rows.error().message()}});
    return {};
  }
  std::vector<workflow::WorkflowInfo> out;
  for (const auto& row : *rows) out.push_back(to_info(row));
  return out;
}

// An exact id wins over a name. If the id lookup fails or finds nothing, the first 100 rows are
// searched by name without regard to case, and the first match in list order is returned.
std::expected<workflow::WorkflowInfo, std::string> WorkflowManagerImpl::find(const std::string& query) {
  if (auto row = db::queries::get_workflow(services_.db, query); row && *row) return to_info(**row);
  auto rows = db::queries::list_workflows(services_.db, 100, 0);
  if (!rows) return std::unexpected("failed to search workflows: " + rows.error().message());
  const std::string lowered = common::text::to_lower(query);
  for (const auto& row : *rows) {
    if (common::text::to_lower(row.name) == lowered || row.id == query) return to_info(row);
  }
  // Dumping the query as JSON puts it in quotes and escapes special characters, so the message
  // stays on one line.
  return std::unexpected("no workflow found matching " + nlohmann::json(query).dump());
}

// The row is read back after the change, so the result is the stored state: true when the workflow
// is now enabled.
std::expected<bool, std::string> WorkflowManagerImpl::toggle(const std::string& workflow_id) {
  if (auto done = db::queries::toggle_workflow(services_.db, workflow_id); !done) {
    return std::unexpected("toggle: " + done.error().message());
  }
  auto row = db::queries::get_workflow(services_.db, workflow_id);
  if (!row) return std::unexpected(row.error().message());
  if (!*row) return std::unexpected("workflow not found after toggle");
  return (*row)->is_enabled != 0;
}

// A failed query and an unknown id are both errors, told apart only by their text.
std::expected<workflow::WorkflowRunInfo, std::string> WorkflowManagerImpl::get_run(const std::string& run_id) {
  auto row = db::queries::get_workflow_run(services_.db, run_id);
  if (!row) return std::unexpected(row.error().message());
  if (!*row) return std::unexpected("run not found: " + run_id);
  return run_info(**row);
}

std::vector<workflow::WorkflowRunInfo> WorkflowManagerImpl::list_runs(const std::string& workflow_id,
                                                                      std::int64_t limit) {
  auto rows = db::queries::list_workflow_runs(services_.db, workflow_id, limit, 0);
  if (!rows) {
    VLOG_WARN(kManagerTarget, "failed to list workflow runs",
              {{"workflow_id", workflow_id}, {"error", rows.error().message()}});
    return {};
  }
  std::vector<workflow::WorkflowRunInfo> out;
  for (const auto& row : *rows) out.push_back(run_info(row));
  return out;
}

// The order matters: connect, redeem, check for payment, store, read back. Success is reported
// only when the workflow's row can be read at the end.
std::expected<workflow::WorkflowInfo, std::string> WorkflowManagerImpl::install(const std::string& code) {
  auto client = tools::connect_cloud(services_.db, services_.config.corvanet.api_url);
  if (!client) {
    // Other connection errors have a short text fit for the caller. A failed profile query is
    // logged with its detail, and the caller gets a general message.
    if (client.error().kind != tools::CloudConnectionError::Kind::ProfileQueryFailed) {
      return std::unexpected(client.error().short_text());
    }
    VLOG_WARN(kManagerTarget, "failed to list auth profiles for corvanet", {{"error", client.error().detail}});
    return std::unexpected("failed to query auth profiles");
  }
  auto redeemed = client->redeem_code(code);
  if (!redeemed) return std::unexpected("install_workflow: " + redeemed.error().message());
  const auto& artifact = redeemed->artifact;
  // A code is never reported installed without its workflow: one that must be paid for stores nothing.
  if (redeemed->status == "payment_required") {
    return std::unexpected("install_workflow: requires payment. Checkout: " + redeemed->checkout_url.value_or(""));
  }
  pakt::SigningKeyCache signing_keys(services_.config.corvanet.api_url);
  auto stored = tools::persist_workflow_artifact(*client, artifact.id, artifact.name, code, services_.db, signing_keys);
  // A refusal ends the installation here. Any other storage error is only logged, and the lookup
  // below decides the outcome.
  if (!stored && stored.error().refused) return std::unexpected("install_workflow: " + stored.error().text);
  if (!stored) {
    VLOG_WARN(kManagerTarget, "failed to persist workflow artifact after redeem",
              {{"code", code}, {"error", stored.error().text}});
  }
  // Looks for the artifact's id, so the storing step must use that id for the row. A failed query
  // and a missing row give the same message.
  auto row = db::queries::get_workflow(services_.db, artifact.id);
  if (!row || !*row) return std::unexpected("workflow installed but not found in local DB (id: " + artifact.id + ")");
  return to_info(**row);
}

}  // namespace vexo::server

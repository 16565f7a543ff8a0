/*
 * Redeems a workflow code, stores the workflow and leaves its dependencies to a background job.
 * The job receives only the pool, the id and the installer, and reads the definition back from the
 * database, so storing has to finish before the job starts.
 */
#include "comm/api/redeem.hpp"
#include "common/log.hpp"
#include "server/codes/cloud_client.hpp"
#include "server/codes/post_install.hpp"
#include "server/codes/process_code.hpp"
#include "tools/artifacts/persist_artifact.hpp"

namespace vexo::server::codes {

std::expected<CodeOutcome, common::AppError> install_workflow(const AppState& state, std::string_view code,
                                                              const CodeServices& services) {
  auto client = cloud_client(state);
  if (!client) return std::unexpected(std::move(client.error()));
  auto redeemed = client->redeem_code(code);
  if (!redeemed) {
    return std::unexpected(common::AppError::message("install_workflow: " + redeemed.error().message()));
  }
  const auto& artifact = redeemed->artifact;
  // A request for payment is a successful outcome carrying the checkout URL, not an error; nothing
  // is stored and no job starts.
  if (redeemed->status == "payment_required") {
    return CodeOutcome{.message = "Workflow requires payment: " + artifact.name,
                       .artifact_name = artifact.name,
                       .checkout_url = redeemed->checkout_url.value_or("")};
  }

  auto stored =
      tools::persist_workflow_artifact(*client, artifact.id, artifact.name, code, state.db, *services.signing_keys);
  if (!stored) {
    if (stored.error().refused) {
      return std::unexpected(common::AppError::message("install_workflow: " + stored.error().text));
    }
    VLOG_WARN(kCodesTarget, "failed to persist workflow artifact after redeem",
              {{"code", code}, {"error", stored.error().text}});
  }
  // The job starts even when storing failed with a warning; if it then finds no row for the id, it
  // ends without installing anything.
  services.start_job([pool = state.db, id = artifact.id, install = services.install_dependencies] {
    resolve_workflow_deps(pool, id, install);
  });
  return CodeOutcome{"Installed workflow: " + artifact.name, artifact.name, std::nullopt};
}

}  // namespace vexo::server::codes

/*
 * Turns a skill code into files on disk and a reloaded skill set. Redeeming comes first, then
 * storing, then the reload, and last a background job that reads the stored directory for
 * dependencies. The directory returned by the storing step decides whether that job is started.
 */
#include "comm/api/redeem.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "server/codes/cloud_client.hpp"
#include "server/codes/post_install.hpp"
#include "server/codes/process_code.hpp"
#include "tools/artifacts/persist_artifact.hpp"

namespace vexo::server::codes {

std::expected<CodeOutcome, common::AppError> install_skill(const AppState& state, std::string_view code,
                                                           const CodeServices& services) {
  auto client = cloud_client(state);
  if (!client) return std::unexpected(std::move(client.error()));
  auto redeemed = client->redeem_code(code);
  if (!redeemed) return std::unexpected(common::AppError::message("install_skill: " + redeemed.error().message()));
  const auto& artifact = redeemed->artifact;
  if (redeemed->status == "payment_required") {
    return CodeOutcome{.message = "Skill requires payment: " + artifact.name,
                       .artifact_name = artifact.name,
                       .checkout_url = redeemed->checkout_url.value_or("")};
  }

  auto dir = tools::persist_skill_artifact(*client, artifact.id, artifact.name, code, *services.signing_keys);
  // This return must stay ahead of load_all, so that a refused package does not trigger a reload.
  if (!dir && dir.error().refused) {
    return std::unexpected(common::AppError::message("install_skill: " + dir.error().text));
  }
  if (dir) {
    // A path need not be valid UTF-8, so it is converted with replacement before it goes into the
    // log fields.
    VLOG_INFO(kCodesTarget, "persisted skill artifact to filesystem",
              {{"code", code}, {"name", artifact.name}, {"dir", common::text::to_utf8_lossy(dir->string())}});
  } else {
    VLOG_WARN(kCodesTarget, "failed to persist skill artifact after redeem",
              {{"code", code}, {"artifact_id", artifact.id}, {"error", dir.error().text}});
  }
  // The reload also runs after a failed save that was not a refusal.
  state.skills.load_all();
  // Dependencies are read from SKILL.md in the stored directory, so without a directory there is
  // nothing to resolve. The job gets its own copy of the path.
  if (dir) {
    services.start_job(
        [skill_dir = *dir, install = services.install_dependencies] { resolve_skill_deps(skill_dir, install); });
  }
  return CodeOutcome{"Installed skill: " + artifact.name, artifact.name, std::nullopt};
}

}  // namespace vexo::server::codes

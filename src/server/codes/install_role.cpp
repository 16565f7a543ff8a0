/*
 * Turns a role code into an active role. The code is redeemed through the cloud client, the
 * package is stored, and the role is then read back from its database row, so storing has to come
 * before activation and before the dependency job. The shared map of active roles is changed under
 * its own mutex, and the hub tells listeners afterwards.
 */
#include <mutex>
#include <nlohmann/json.hpp>

#include "agent/runner.hpp"
#include "comm/api/redeem.hpp"
#include "common/log.hpp"
#include "db/queries/roles.hpp"
#include "pakt/role.hpp"
#include "server/codes/cloud_client.hpp"
#include "server/codes/post_install.hpp"
#include "server/codes/process_code.hpp"
#include "tools/artifacts/persist_artifact.hpp"

namespace vexo::server::codes {
namespace {

// The role's configuration: its frontmatter when that is role configuration, else none.
nlohmann::json role_config(const std::string& frontmatter) {
  // A null value stands for "no configuration", both for empty frontmatter and for text the role
  // parser does not accept.
  if (frontmatter.empty() || !pakt::role::parse_role_config(frontmatter)) return nullptr;
  // With exceptions turned off, text that is not JSON gives a discarded value instead of throwing
  // out of the installation.
  return nlohmann::json::parse(frontmatter, nullptr, false);
}

// Puts the stored role into the active roles and announces it; a role without a readable row is skipped.
void activate(const AppState& state, const std::string& role_id) {
  auto row = db::queries::get_role(state.db, role_id);
  // The outer test covers a failed query, the inner one a missing row.
  if (!row || !*row) return;
  const auto& role = **row;
  if (state.active_roles) {
    agent::RoleEntry entry{
        .id = role.id, .name = role.name, .role_prompt = role.role_md, .config = role_config(role.frontmatter)};
    // The entry is built before the lock is taken, so other users of the map wait only for the
    // insertion. Installing the same role id again replaces its entry.
    std::unique_lock lock(state.active_roles->mutex);
    state.active_roles->roles.insert_or_assign(role.id, std::move(entry));
  }
  if (state.hub) state.hub->send("role_activated", {{"name", role.name}, {"roleId", role.id}});
}

}  // namespace

std::expected<CodeOutcome, common::AppError> install_role(const AppState& state, std::string_view code,
                                                          const CodeServices& services) {
  auto client = cloud_client(state);
  if (!client) return std::unexpected(std::move(client.error()));
  auto redeemed = client->redeem_code(code);
  if (!redeemed) return std::unexpected(common::AppError::message("install_role: " + redeemed.error().message()));
  const auto& artifact = redeemed->artifact;
  if (redeemed->status == "payment_required") {
    return CodeOutcome{.message = "Role requires payment: " + artifact.name,
                       .artifact_name = artifact.name,
                       .checkout_url = redeemed->checkout_url.value_or("")};
  }

  auto stored =
      tools::persist_role_artifact(*client, artifact.id, artifact.name, code, state.db, *services.signing_keys);
  if (!stored) {
    // A refusal ends the step before activation and before either job; other storage errors only
    // log and carry on.
    if (stored.error().refused) {
      return std::unexpected(common::AppError::message("install_role: " + stored.error().text));
    }
    VLOG_WARN(kCodesTarget, "failed to persist role artifact after redeem",
              {{"code", code}, {"error", stored.error().text}});
  }
  activate(state, artifact.id);
  // Both jobs capture copies because they may outlive this call, while artifact refers into the
  // local redeemed value.
  services.start_job([state, name = artifact.name] { register_agent(state, name, agent_slug(name)); });
  services.start_job([pool = state.db, id = artifact.id, install = services.install_dependencies] {
    resolve_role_deps(pool, id, install);
  });
  return CodeOutcome{"Installed role: " + artifact.name, artifact.name, std::nullopt};
}

}  // namespace vexo::server::codes

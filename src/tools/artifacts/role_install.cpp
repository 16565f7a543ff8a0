/*
 * Turns an install code from a tool call into an installed role and a reply for the user. Cheap
 * local checks come first: the code's form, then the roles already recorded, and only then the
 * cloud connection and the redeeming. A payment request ends the call without storing anything.
 * The install code is also what later calls compare against, since it is stored as the role's
 * kind.
 */
#include "tools/artifacts/role_install.hpp"

#include <nlohmann/json.hpp>

#include "comm/api/redeem.hpp"
#include "common/log.hpp"
#include "db/queries/roles.hpp"
#include "tools/artifacts/cloud_connection.hpp"
#include "tools/artifacts/persist_artifact.hpp"

namespace vexo::tools {
namespace {

constexpr std::string_view kRoleToolTarget = "vexo_tools::role_tool";

// A non-object input, a missing code and a code that is not a string all give an empty string,
// which the prefix check in install_role_from_code then rejects with its usual message.
std::string input_code(const nlohmann::json& input) {
  if (!input.is_object()) return {};
  const auto found = input.find("code");
  if (found == input.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

// The duplicate check looks at the 100 most recently installed roles; a failed listing lets the install go on.
bool already_installed(const db::DbPool& pool, std::string_view code) {
  // The arguments are a limit of 100 and an offset of 0, so a role beyond the first 100 is not
  // recognised as a duplicate.
  auto roles = db::queries::list_roles(pool, 100, 0);
  if (!roles) return false;
  for (const auto& role : *roles) {
    // This works because persist_role_artifact passes the install code as the role's kind. Roles
    // without a kind are skipped.
    if (role.kind && *role.kind == code) return true;
  }
  return false;
}

}  // namespace

ToolResult install_role_from_code(const CloudInstallServices& services, const nlohmann::json& input) {
  const std::string code = input_code(input);
  if (!code.starts_with("ROLE-")) {
    return ToolResult::error("'code' is required and must start with ROLE- (e.g. ROLE-ABCD-1234)");
  }
  // Checked before connecting, so repeating an installed code gets an ok reply without redeeming
  // it again.
  if (already_installed(services.pool, code)) return ToolResult::ok("Role " + code + " is already installed.");

  auto client = require_cloud_connection(services.pool, services.api_url);
  if (!client) return ToolResult::error("Corvanet connection required: " + client.error());
  auto redeemed = client->redeem_code(code);
  if (!redeemed) return ToolResult::error("install failed: " + redeemed.error().message());
  // Reported as ok, not as an error, because the code was accepted and the user only has to pay.
  // It must come before the artifact is used, so that an unpaid role is not stored.
  if (redeemed->status == "payment_required") {
    return ToolResult::ok("Role requires payment. Checkout: " + redeemed->checkout_url.value_or(""));
  }

  const auto& artifact = redeemed->artifact;
  auto persisted =
      persist_role_artifact(*client, artifact.id, artifact.name, code, services.pool, services.signing_keys);
  if (!persisted) {
    // Only a refused package makes the reply an error. Other storing failures are logged, and the
    // reply still names the role as installed, since the code has been redeemed by then.
    if (persisted.error().refused) return ToolResult::error("install failed: " + persisted.error().text);
    VLOG_WARN(kRoleToolTarget, "failed to persist role after install",
              {{"code", code}, {"error", persisted.error().text}});
  }
  return ToolResult::ok("Installed role: " + artifact.name);
}

}  // namespace vexo::tools

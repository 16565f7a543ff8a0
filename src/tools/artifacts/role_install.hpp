#pragma once
// The "role" tool's install action: a role install code is checked, refused when already installed, redeemed
// at the cloud and the role recorded and stored (tools/persist_artifact.hpp).
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "db/pool.hpp"
#include "pakt/signing_key_cache.hpp"
#include "tools/tool.hpp"

namespace vexo::tools {

// What the cloud install actions of the agent tools work with.
struct CloudInstallServices {
  db::DbPool pool;
  std::string api_url;  // the configured cloud API base
  pakt::SigningKeyCache& signing_keys;
};

// input {"code": "ROLE-..."}. A persistence failure is a WARN and still answers "Installed role: <name>", except a
// package that fails its signature check: that answers the error "install failed: verify .pakt: ...".
ToolResult install_role_from_code(const CloudInstallServices& services, const nlohmann::json& input);

}  // namespace vexo::tools

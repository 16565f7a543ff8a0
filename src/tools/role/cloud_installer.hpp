#pragma once
// The role tool's install action as start-up connects it: ROLE- codes redeemed at the cloud and the role
// recorded and stored (tools::install_role_from_code).
#include <memory>
#include <string>

#include "db/pool.hpp"
#include "pakt/signing_key_cache.hpp"
#include "tools/role/role_tool.hpp"

namespace vexo::tools::role_tool {

// api_url: the configured cloud API base; the signing key checks sealed role packages before they unpack.
RoleInstaller cloud_role_installer(db::DbPool pool, std::string api_url,
                                   std::shared_ptr<pakt::SigningKeyCache> signing_keys);

}  // namespace vexo::tools::role_tool

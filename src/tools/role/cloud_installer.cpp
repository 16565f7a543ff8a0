/*
 * Binds the database pool, API base and shared signing key cache into one callable, so that each
 * install request needs only its JSON input.
 */
#include "tools/role/cloud_installer.hpp"

#include "tools/artifacts/role_install.hpp"

namespace vexo::tools::role_tool {

RoleInstaller cloud_role_installer(db::DbPool pool, std::string api_url,
                                   std::shared_ptr<pakt::SigningKeyCache> signing_keys) {
  return [pool = std::move(pool), api_url = std::move(api_url),
          signing_keys = std::move(signing_keys)](const nlohmann::json& input) {
    return install_role_from_code(CloudInstallServices{pool, api_url, *signing_keys}, input);
  };
}

}  // namespace vexo::tools::role_tool

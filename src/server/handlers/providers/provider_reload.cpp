/*
 * Rebuilds the provider list from the current profiles, catalogue file and installed programs, and
 * hands it to the runner. If the profiles cannot be read it stops before the runner is touched.
 */
#include "server/handlers/providers/provider_reload.hpp"

#include <map>
#include <string>

#include "common/log.hpp"
#include "config/cli_detect.hpp"
#include "config/models.hpp"
#include "db/queries/provider_profiles.hpp"
#include "server/startup/provider_loading.hpp"

namespace vexo::server::handlers::provider {

namespace {

constexpr std::string_view kReloadTarget = "vexo_server::handlers::provider";

// Uses the catalogue in the application state, not the one just read from the file. When an alias
// is listed twice, the later entry wins.
std::map<std::string, std::string> reload_startup_aliases(const AppState& state) {
  std::map<std::string, std::string> aliases;
  if (!state.models) return aliases;
  for (const auto& alias : state.models->aliases) aliases.insert_or_assign(alias.alias, alias.model_id);
  return aliases;
}

}  // namespace

void reload_providers(const AppState& state) { reload_providers(state, ProviderEndpoints{}); }

void reload_providers(const AppState& state, const ProviderEndpoints& endpoints) {
  auto profiles = db::queries::list_auth_profiles(state.db);
  if (!profiles) {
    VLOG_WARN(kReloadTarget, "failed to load auth profiles for reload: " + profiles.error().message());
    return;
  }
  const auto catalogue = config::models::load_models_config();
  const auto clis = config::cli_detect::detect_clis();
  auto list = build_providers(*profiles, catalogue, state.config, clis, gateway_bot_id(*profiles),
                              ProviderBuild{.log = ProviderBuildLog::Rebuild, .endpoints = endpoints});
  // Without a runner there is nothing to install the list in, so it is dropped.
  if (!state.runner) return;
  state.runner->reload_providers(std::move(list), reload_startup_aliases(state));
}

}  // namespace vexo::server::handlers::provider

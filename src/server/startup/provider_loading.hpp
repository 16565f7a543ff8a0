#pragma once
// The live provider list's one builder: one provider per active stored credential profile (in the profile
// query's order), then the agent command-line programs that were detected and that the catalogue switches
// on. Start-up and every later rebuild use it; they differ only in their log lines. Never fails: unusable rows
// are skipped and an unreadable profile table yields an empty list.
#include <string>
#include <vector>

#include "ai/provider.hpp"
#include "config/app_config.hpp"
#include "config/cli_detect.hpp"
#include "config/models.hpp"
#include "db/pool.hpp"
#include "db/queries/provider_profiles.hpp"
#include "server/startup/provider_factory.hpp"

namespace vexo::server {

// Which log lines a build writes: start-up names every provider it loads (target "vexo_server"); a rebuild
// names only the programs and the count (target "vexo_server::handlers::provider").
enum class ProviderBuildLog { Startup, Rebuild };

struct ProviderBuild {
  ProviderBuildLog log = ProviderBuildLog::Startup;
  ProviderEndpoints endpoints{};
};

// Reads the profiles and the catalogue and builds the list, logging each provider it loads.
std::vector<ai::ProviderPtr> load_providers(const db::DbPool& pool, const config::Config& config,
                                            const config::cli_detect::DetectedClis& clis);

// The same from already-read inputs; bot_id is the installation identity (empty when there is none).
std::vector<ai::ProviderPtr> build_providers(const std::vector<db::queries::AuthProfile>& profiles,
                                             const config::ModelsConfig& catalogue, const config::Config& config,
                                             const config::cli_detect::DetectedClis& clis, const std::string& bot_id,
                                             const ProviderBuild& build = {});

// The identity the gateway needs, read only when a cloud profile is among the profiles (else empty).
std::string gateway_bot_id(const std::vector<db::queries::AuthProfile>& profiles);

}  // namespace vexo::server

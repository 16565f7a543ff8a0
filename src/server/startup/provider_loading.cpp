/*
 * Assembles the list of usable providers from two sources: active credential profiles first, then
 * detected command-line programs. load_providers reads the inputs and passes them to
 * build_providers, which asks one helper per source for a provider and drops null answers. The
 * build's log setting changes the log lines and their target, not which providers are built.
 * Gateway profiles take a separate path because they must pass a metadata switch before anything
 * is constructed.
 */
#include "server/startup/provider_loading.hpp"

#include <memory>
#include <string>

#include "ai/providers/cli.hpp"
#include "common/log.hpp"
#include "config/data_dir.hpp"
#include "config/defaults.hpp"
#include "server/chat/identity.hpp"
#include "server/startup/agent_mcp_access.hpp"

namespace vexo::server {

namespace {

constexpr std::string_view kStartupProvidersTarget = "vexo_server";
constexpr std::string_view kRebuildProvidersTarget = "vexo_server::handlers::provider";

std::string_view providers_target(const ProviderBuild& build) {
  return build.log == ProviderBuildLog::Startup ? kStartupProvidersTarget : kRebuildProvidersTarget;
}

ai::ProviderPtr providers_gateway(const db::queries::AuthProfile& profile, const config::Config& config,
                                  const ProviderSettings& settings, const ProviderBuild& build) {
  // The switch has to be tested here, since build_profile_provider would construct the gateway
  // provider whatever the metadata says.
  const GatewaySwitch flag = gateway_switch(profile.metadata);
  if (!flag.enabled) {
    VLOG_INFO(providers_target(build), "corvanet profile found but quorl_provider not enabled, skipping AI provider",
              {{"profile_id", profile.id}, {"has_metadata", flag.has_metadata}});
    return nullptr;
  }
  // An empty catalogue is enough: for this type profile_model returns the profile's own model or
  // the fixed gateway model before it would consult the catalogue.
  const std::string model = profile_model(profile, {});
  if (build.log == ProviderBuildLog::Startup) {
    VLOG_INFO(
        kStartupProvidersTarget, "loaded Quorl provider via Corvanet",
        {{"model", model}, {"quorl_url", config.corvanet.quorl_url}, {"bot_id", identity_for_log(settings.bot_id)}});
  }
  return build_profile_provider(profile, model, settings);
}

ai::ProviderPtr providers_from_profile(const db::queries::AuthProfile& profile, const config::ModelsConfig& catalogue,
                                       const config::Config& config, const ProviderSettings& settings,
                                       const ProviderBuild& build) {
  // Must come before the general path, which would skip the gateway switch.
  if (profile.provider == "corvanet") return providers_gateway(profile, config, settings, build);
  auto provider = build_profile_provider(profile, profile_model(profile, catalogue), settings);
  // On a rebuild an unknown type passes through as null without a log line, and build_providers
  // drops it.
  if (build.log != ProviderBuildLog::Startup) return provider;
  if (!provider) {
    VLOG_WARN(kStartupProvidersTarget, "unknown provider type, skipping", {{"provider", profile.provider}});
    return nullptr;
  }
  // The log shows the model stored in the profile, not the resolved one: a profile without a model
  // logs "-" while its provider runs with the catalogue or fallback model.
  VLOG_INFO(kStartupProvidersTarget, "loaded AI provider",
            {{"provider", profile.provider}, {"model", profile.model ? *profile.model : std::string("-")}});
  return provider;
}

ai::ProviderPtr providers_cli(const config::models::CliProviderDef& entry,
                              const config::cli_detect::DetectedClis& clis) {
  namespace p = ai::providers;
  // An entry that does not say whether it is active counts as switched off.
  if (!entry.active.value_or(false)) return nullptr;
  if (entry.command == "claude" && clis.claude.installed) {
    const auto data_dir = config::data_dir();
    // Without a known data directory the configuration path is relative to the working directory.
    // Of the three programs, only this one is given such a path.
    const auto mcp_config = (data_dir ? *data_dir : std::filesystem::path(".")) / kAgentMcpConfigFile;
    return std::make_shared<p::CliProvider>(p::CliProvider::claude(clis.claude.path, mcp_config));
  }
  if (entry.command == "codex" && clis.codex.installed) {
    return std::make_shared<p::CliProvider>(p::CliProvider::codex(clis.codex.path));
  }
  if (entry.command == "gemini" && clis.gemini.installed) {
    return std::make_shared<p::CliProvider>(p::CliProvider::gemini(clis.gemini.path));
  }
  // Reached for an unrecognised command and also for a known program that was not detected.
  return nullptr;
}

}  // namespace

std::vector<ai::ProviderPtr> build_providers(const std::vector<db::queries::AuthProfile>& profiles,
                                             const config::ModelsConfig& catalogue, const config::Config& config,
                                             const config::cli_detect::DetectedClis& clis, const std::string& bot_id,
                                             const ProviderBuild& build) {
  // The settings are assembled once and shared by all profiles of this build, so they see the same
  // addresses and identity.
  const ProviderSettings settings{config.corvanet.quorl_url, bot_id, build.endpoints};
  std::vector<ai::ProviderPtr> list;
  for (const auto& profile : profiles) {
    // A null flag counts as inactive, the same as 0.
    if (!profile.is_active || *profile.is_active == 0) continue;
    // The order of the profiles is kept, with gaps closed: if the second of three gives null, the
    // list holds the first and third.
    if (auto provider = providers_from_profile(profile, catalogue, config, settings, build)) {
      list.push_back(std::move(provider));
    }
  }
  for (const auto& entry : catalogue.cli_providers) {
    auto provider = providers_cli(entry, clis);
    if (!provider) continue;
    if (build.log == ProviderBuildLog::Startup) {
      VLOG_INFO(kStartupProvidersTarget, "loaded CLI provider", {{"cli", entry.command}, {"name", entry.display_name}});
    } else {
      VLOG_INFO(kRebuildProvidersTarget, "reloaded CLI provider", {{"cli", entry.command}});
    }
    list.push_back(std::move(provider));
  }
  if (build.log == ProviderBuildLog::Rebuild) {
    // A rebuild reports its count even when it is 0; the warning about an empty list belongs to
    // start-up alone.
    VLOG_INFO(kRebuildProvidersTarget, "reloading providers", {{"count", static_cast<std::uint64_t>(list.size())}});
  } else if (list.empty()) {
    VLOG_WARN(kStartupProvidersTarget,
              "no active AI providers configured — agent will be unavailable until providers are added");
  }
  return list;
}

std::string gateway_bot_id(const std::vector<db::queries::AuthProfile>& profiles) {
  for (const auto& profile : profiles) {
    // The first gateway profile settles the answer, even an inactive one, because the active flag
    // is not checked here. A failed read becomes an empty identity.
    if (profile.provider == "corvanet") return config::defaults::read_bot_id().value_or("");
  }
  return {};
}

std::vector<ai::ProviderPtr> load_providers(const db::DbPool& pool, const config::Config& config,
                                            const config::cli_detect::DetectedClis& clis) {
  auto profiles = db::queries::list_auth_profiles(pool);
  if (!profiles) {
    VLOG_WARN(kStartupProvidersTarget, "failed to load auth profiles: " + profiles.error().message());
    // Returning here also leaves out the command-line programs, although they do not depend on the
    // profile table.
    return {};
  }
  // The catalogue is loaded on each call and must outlive only build_providers, which takes it by
  // reference.
  const auto catalogue = config::models::load_models_config();
  return build_providers(*profiles, catalogue, config, clis, gateway_bot_id(*profiles));
}

}  // namespace vexo::server

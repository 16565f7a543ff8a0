/*
 * Turns stored credential profiles and detected command-line programs into the list of AI
 * providers. load_providers gathers the inputs and hands them to build_providers, which sends each
 * active profile through providers_from_profile and then each catalogue entry through
 * providers_cli. Both helpers return a null pointer for something that cannot be used, and the
 * loops drop it, so one bad entry does not stop the rest. Profile providers come before
 * command-line ones in the result.
 */
#include "server/provider_loading.hpp"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "ai/providers/anthropic.hpp"
#include "ai/providers/cli.hpp"
#include "ai/providers/gemini_provider.hpp"
#include "ai/providers/ollama_provider.hpp"
#include "ai/providers/openai_provider.hpp"
#include "common/log.hpp"
#include "config/data_dir.hpp"
#include "config/defaults.hpp"
#include "server/agent_mcp_access.hpp"
#include "server/identity.hpp"

namespace vexo::server {

namespace {

constexpr std::string_view kProvidersTarget = "vexo_server";

// Tries the profile, then the catalogue, then the fixed fallback. A profile with no model whose
// type the catalogue cannot resolve therefore ends up with the fallback passed by its branch.
std::string providers_model(const db::queries::AuthProfile& profile, const config::ModelsConfig& catalogue,
                            std::string_view fallback) {
  if (profile.model) return *profile.model;  // the profile's own model wins, even when empty
  if (auto resolved = catalogue.resolve_model(profile.provider)) return *resolved;
  return std::string(fallback);
}

// The cloud profile's gateway switch: only the JSON string "true" under "quorl_provider" turns it on.
struct GatewayFlag {
  // Means that the metadata parsed as JSON of some kind, not that the switch was found: an empty
  // array sets this and leaves enabled false. It is used for the log line alone.
  bool has_metadata = false;
  bool enabled = false;
};

GatewayFlag providers_gateway_flag(const std::optional<std::string>& metadata) {
  GatewayFlag flag;
  if (!metadata) return flag;
  const auto parsed = nlohmann::json::parse(*metadata, nullptr, false);
  if (parsed.is_discarded()) return flag;
  flag.has_metadata = true;
  if (!parsed.is_object()) return flag;
  const auto member = parsed.find("quorl_provider");
  flag.enabled = member != parsed.end() && member->is_string() && member->get<std::string>() == "true";
  return flag;
}

// Builds the gateway provider from an OpenAI-compatible client pointed at the configured URL plus
// /v1. Returns null when the switch is off. The catalogue is not consulted for the model here,
// unlike for the other profile types.
ai::ProviderPtr providers_gateway(const db::queries::AuthProfile& profile, const config::Config& config,
                                  const std::string& bot_id) {
  const auto flag = providers_gateway_flag(profile.metadata);
  if (!flag.enabled) {
    VLOG_INFO(kProvidersTarget, "corvanet profile found but quorl_provider not enabled, skipping AI provider",
              {{"profile_id", profile.id}, {"has_metadata", flag.has_metadata}});
    return nullptr;
  }
  const std::string model = profile.model ? *profile.model : std::string(kGatewayModel);
  // A profile without a key of its own signs in with the installation identity; if that is empty
  // too, the key stays empty.
  const std::string key = profile.api_key.empty() ? bot_id : profile.api_key;
  VLOG_INFO(kProvidersTarget, "loaded Quorl provider via Corvanet",
            {{"model", model}, {"quorl_url", config.corvanet.quorl_url}, {"bot_id", identity_for_log(bot_id)}});
  auto provider = std::make_shared<ai::providers::OpenAiProvider>(
      ai::providers::OpenAiProvider::with_base_url(key, model, config.corvanet.quorl_url + "/v1"));
  // The client class is shared with the plain OpenAI profile, so the id is set to tell this
  // provider apart.
  provider->set_id("quorl");
  if (!bot_id.empty()) provider->set_bot_id(bot_id);
  return provider;
}

// Chooses the provider class by exact, case-sensitive type name. An unknown type is logged and
// yields null, so a row with an unfamiliar type does not stop start-up.
ai::ProviderPtr providers_from_profile(const db::queries::AuthProfile& profile, const config::ModelsConfig& catalogue,
                                       const config::Config& config, const std::string& bot_id) {
  namespace p = ai::providers;
  const std::string& type = profile.provider;
  if (type == "anthropic") {
    return std::make_shared<p::AnthropicProvider>(profile.api_key,
                                                  providers_model(profile, catalogue, kAnthropicFallbackModel));
  }
  if (type == "openai") {
    return std::make_shared<p::OpenAiProvider>(profile.api_key,
                                               providers_model(profile, catalogue, kOpenAiFallbackModel));
  }
  if (type == "google") {
    return std::make_shared<p::gemini::GeminiProvider>(profile.api_key,
                                                       providers_model(profile, catalogue, kGoogleFallbackModel));
  }
  if (type == "ollama") {
    // Only a missing base URL brings in the default; one stored as an empty string is passed on as
    // it is.
    const std::string base = profile.base_url ? *profile.base_url : std::string(p::kOllamaDefaultBaseUrl);
    return std::make_shared<p::OllamaProvider>(base, providers_model(profile, catalogue, kOllamaFallbackModel));
  }
  if (type == "deepseek") {
    const std::string base = profile.base_url ? *profile.base_url : std::string(p::kDeepSeekDefaultBaseUrl);
    auto provider = std::make_shared<p::OpenAiProvider>(p::OpenAiProvider::with_base_url(
        profile.api_key, providers_model(profile, catalogue, kDeepSeekFallbackModel), base));
    provider->set_id("deepseek");
    return provider;
  }
  if (type == "corvanet") return providers_gateway(profile, config, bot_id);
  VLOG_WARN(kProvidersTarget, "unknown provider type, skipping", {{"provider", type}});
  return nullptr;
}

ai::ProviderPtr providers_cli(const config::models::CliProviderDef& entry,
                              const config::cli_detect::DetectedClis& clis) {
  namespace p = ai::providers;
  // An entry that does not say whether it is active counts as switched off. It also has to name a
  // known command whose program was detected, otherwise the result is null.
  if (!entry.active.value_or(false)) return nullptr;
  if (entry.command == "claude" && clis.claude.installed) {
    const auto data_dir = config::data_dir();
    // Without a known data directory the path becomes relative to the current working directory.
    const auto mcp_config = (data_dir ? *data_dir : std::filesystem::path(".")) / kAgentMcpConfigFile;
    return std::make_shared<p::CliProvider>(p::CliProvider::claude(clis.claude.path, mcp_config));
  }
  if (entry.command == "codex" && clis.codex.installed) {
    return std::make_shared<p::CliProvider>(p::CliProvider::codex(clis.codex.path));
  }
  if (entry.command == "gemini" && clis.gemini.installed) {
    return std::make_shared<p::CliProvider>(p::CliProvider::gemini(clis.gemini.path));
  }
  return nullptr;
}

}  // namespace

std::vector<ai::ProviderPtr> build_providers(const std::vector<db::queries::AuthProfile>& profiles,
                                             const config::ModelsConfig& catalogue, const config::Config& config,
                                             const config::cli_detect::DetectedClis& clis, const std::string& bot_id) {
  std::vector<ai::ProviderPtr> list;
  for (const auto& profile : profiles) {
    // A null flag is treated like 0, so a profile has to be marked active explicitly.
    if (!profile.is_active || *profile.is_active == 0) continue;
    auto provider = providers_from_profile(profile, catalogue, config, bot_id);
    if (!provider) continue;
    // Logs the profile's own model, so a dash means that the model came from the catalogue or a
    // fallback, not that there is none.
    VLOG_INFO(kProvidersTarget, "loaded AI provider",
              {{"provider", profile.provider}, {"model", profile.model ? *profile.model : std::string("-")}});
    list.push_back(std::move(provider));
  }
  for (const auto& entry : catalogue.cli_providers) {
    auto provider = providers_cli(entry, clis);
    if (!provider) continue;
    VLOG_INFO(kProvidersTarget, "loaded CLI provider", {{"cli", entry.command}, {"name", entry.display_name}});
    list.push_back(std::move(provider));
  }
  if (list.empty()) {
    VLOG_WARN(kProvidersTarget,
              "no active AI providers configured — agent will be unavailable until providers are added");
  }
  return list;
}

std::vector<ai::ProviderPtr> load_providers(const db::DbPool& pool, const config::Config& config,
                                            const config::cli_detect::DetectedClis& clis) {
  auto profiles = db::queries::list_auth_profiles(pool);
  if (!profiles) {
    VLOG_WARN(kProvidersTarget, "failed to load auth profiles: " + profiles.error().message());
    // Returning here skips the catalogue as well, so a failed profile query leaves out the
    // command-line providers too.
    return {};
  }
  const auto catalogue = config::models::load_models_config();
  // The identity is read only when a cloud profile needs it.
  std::string bot_id;
  for (const auto& profile : *profiles) {
    // One matching profile is enough to read the identity, even an inactive one, since the active
    // flag is checked later in build_providers. A failed read leaves bot_id empty.
    if (profile.provider == "corvanet") {
      bot_id = config::defaults::read_bot_id().value_or("");
      break;
    }
  }
  return build_providers(*profiles, catalogue, config, clis, bot_id);
}

}  // namespace vexo::server

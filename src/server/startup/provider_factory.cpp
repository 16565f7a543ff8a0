/*
 * Chooses a model for a stored credential profile and constructs the matching provider object.
 * Callers first settle the model with profile_model, then pass it to build_profile_provider, which
 * branches on the profile type. DeepSeek, the gateway and OpenAI at a custom address share one
 * OpenAI-compatible construction path and differ in address, key and id. gateway_switch only reads
 * the metadata flag; building does not consult it.
 */
#include "server/startup/provider_factory.hpp"

#include <memory>
#include <nlohmann/json.hpp>

#include "ai/providers/anthropic.hpp"
#include "ai/providers/gemini_provider.hpp"
#include "ai/providers/ollama_provider.hpp"
#include "ai/providers/openai_provider.hpp"

namespace vexo::server {

namespace {

// An unknown type gives an empty view, so profile_model then returns an empty string.
std::string_view factory_fallback_model(std::string_view type) {
  if (type == "anthropic") return kAnthropicFallbackModel;
  if (type == "openai") return kOpenAiFallbackModel;
  if (type == "google") return kGoogleFallbackModel;
  if (type == "ollama") return kOllamaFallbackModel;
  if (type == "deepseek") return kDeepSeekFallbackModel;
  return {};
}

std::shared_ptr<ai::providers::OpenAiProvider> factory_compatible(const db::queries::AuthProfile& profile,
                                                                  const std::string& model, std::string base_url,
                                                                  std::string id) {
  auto provider = std::make_shared<ai::providers::OpenAiProvider>(
      ai::providers::OpenAiProvider::with_base_url(profile.api_key, model, std::move(base_url)));
  // The id is set explicitly because several services share this one class and must be told apart
  // by it.
  provider->set_id(std::move(id));
  return provider;
}

}  // namespace

std::string profile_model(const db::queries::AuthProfile& profile, const config::ModelsConfig& catalogue) {
  // Presence decides, not content: a stored empty string is returned and the later choices are not
  // reached.
  if (profile.model) return *profile.model;
  if (profile.provider == "corvanet") return std::string(kGatewayModel);
  if (auto resolved = catalogue.resolve_model(profile.provider)) return *resolved;
  return std::string(factory_fallback_model(profile.provider));
}

GatewaySwitch gateway_switch(const std::optional<std::string>& metadata) {
  GatewaySwitch flag;
  if (!metadata) return flag;
  // With exceptions turned off, malformed text comes back as a discarded value instead of
  // throwing.
  const auto parsed = nlohmann::json::parse(*metadata, nullptr, false);
  if (parsed.is_discarded()) return flag;
  // Set before the object check, so metadata of "[1]" reports has_metadata true and enabled false.
  flag.has_metadata = true;
  if (!parsed.is_object()) return flag;
  const auto member = parsed.find("quorl_provider");
  // The member must be the JSON string "true"; the JSON boolean true leaves the switch off.
  flag.enabled = member != parsed.end() && member->is_string() && member->get<std::string>() == "true";
  return flag;
}

ai::ProviderPtr build_profile_provider(const db::queries::AuthProfile& profile, const std::string& model,
                                       const ProviderSettings& settings) {
  namespace p = ai::providers;
  const std::string& type = profile.provider;
  const ProviderEndpoints& endpoints = settings.endpoints;
  if (type == "anthropic") {
    p::AnthropicEndpoint endpoint;
    // An empty setting must not overwrite the default address that the endpoint object already
    // carries.
    if (!endpoints.anthropic.empty()) endpoint.base_url = endpoints.anthropic;
    return std::make_shared<p::AnthropicProvider>(profile.api_key, model, std::move(endpoint));
  }
  if (type == "openai") {
    if (endpoints.openai.empty()) return std::make_shared<p::OpenAiProvider>(profile.api_key, model);
    return factory_compatible(profile, model, endpoints.openai, "openai");
  }
  if (type == "google") {
    p::gemini::GeminiOptions options;
    if (!endpoints.gemini.empty()) options.base_url = endpoints.gemini;
    return std::make_shared<p::gemini::GeminiProvider>(profile.api_key, model, std::move(options));
  }
  if (type == "ollama") {
    // Only a null address selects the default; an empty stored one is passed on unchanged. No key
    // is passed for this type.
    const std::string base = profile.base_url ? *profile.base_url : std::string(p::kOllamaDefaultBaseUrl);
    return std::make_shared<p::OllamaProvider>(base, model);
  }
  if (type == "deepseek") {
    std::string base = profile.base_url ? *profile.base_url : std::string(p::kDeepSeekDefaultBaseUrl);
    return factory_compatible(profile, model, std::move(base), "deepseek");
  }
  if (type == "corvanet") {
    // A keyless cloud profile signs in with the installation identity, as the gateway expects.
    auto keyed = profile;
    // The key is replaced in a copy, so the caller's profile keeps its empty key.
    if (keyed.api_key.empty()) keyed.api_key = settings.bot_id;
    auto provider = factory_compatible(keyed, model, settings.quorl_url + "/v1", "quorl");
    if (!settings.bot_id.empty()) provider->set_bot_id(settings.bot_id);
    return provider;
  }
  // Null tells the caller that the type is unknown; the caller decides whether to log it.
  return nullptr;
}

}  // namespace vexo::server

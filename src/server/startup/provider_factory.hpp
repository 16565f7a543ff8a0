#pragma once
// The one place where a stored credential profile becomes a live provider: the provider list (start-up and
// every rebuild) and the connection test both build through it, so a test passes exactly when the live
// provider would work.
#include <optional>
#include <string>

#include "ai/provider.hpp"
#include "config/models.hpp"
#include "db/queries/provider_profiles.hpp"

namespace vexo::server {

// The fixed model of a profile type when neither the profile nor the catalogue names one.
inline constexpr std::string_view kAnthropicFallbackModel = "claude-sonnet-4-5-20250929";
inline constexpr std::string_view kOpenAiFallbackModel = "gpt-5.2";
inline constexpr std::string_view kGoogleFallbackModel = "gemini-3-flash";
inline constexpr std::string_view kOllamaFallbackModel = "qwen3:4b";
inline constexpr std::string_view kDeepSeekFallbackModel = "deepseek-chat";
inline constexpr std::string_view kGatewayModel = "vexo-1";

// The public service addresses of the types whose profiles cannot name one; only tests point them elsewhere.
struct ProviderEndpoints {
  std::string anthropic;  // empty: the provider's own default
  std::string openai;
  std::string gemini;
};

// What building a provider needs beside the profile.
struct ProviderSettings {
  std::string quorl_url;  // the gateway's base; "/v1" is appended
  std::string bot_id;     // the installation identity, empty when there is none
  ProviderEndpoints endpoints;
};

// The model a provider of this profile uses: the profile's own (even when empty), else the catalogue's default
// for the type, else the type's fixed model ("vexo-1" for the gateway, which never asks the catalogue).
std::string profile_model(const db::queries::AuthProfile& profile, const config::ModelsConfig& catalogue);

// The cloud profile's gateway switch: on only when the metadata is a JSON object whose "quorl_provider" is the
// string "true"; has_metadata tells whether metadata was there and parsed as JSON at all.
struct GatewaySwitch {
  bool has_metadata = false;
  bool enabled = false;
};
GatewaySwitch gateway_switch(const std::optional<std::string>& metadata);

// The provider of one profile with the given model, or nothing for a type outside anthropic, openai, google,
// ollama, deepseek and corvanet (compared exactly). Whether the gateway is switched on is the caller's question.
ai::ProviderPtr build_profile_provider(const db::queries::AuthProfile& profile, const std::string& model,
                                       const ProviderSettings& settings);

}  // namespace vexo::server

#pragma once
// The provider list start-up builds: one provider per active stored credential profile (in the profile
// query's order), then the agent command-line programs that were detected and that the catalogue switches
// on. Never fails: unusable rows are skipped and an unreadable profile table yields an empty list.
#include <vector>

#include "ai/provider.hpp"
#include "config/app_config.hpp"
#include "config/cli_detect.hpp"
#include "config/models.hpp"
#include "db/pool.hpp"
#include "db/queries/provider_profiles.hpp"

namespace vexo::server {

// The fixed model of a profile type when neither the profile nor the catalogue names one.
inline constexpr std::string_view kAnthropicFallbackModel = "claude-sonnet-4-5-20250929";
inline constexpr std::string_view kOpenAiFallbackModel = "gpt-5.2";
inline constexpr std::string_view kGoogleFallbackModel = "gemini-3-flash";
inline constexpr std::string_view kOllamaFallbackModel = "qwen3:4b";
inline constexpr std::string_view kDeepSeekFallbackModel = "deepseek-chat";
inline constexpr std::string_view kGatewayModel = "vexo-1";

// Reads the profiles and the catalogue and builds the list, logging each provider it loads.
std::vector<ai::ProviderPtr> load_providers(const db::DbPool& pool, const config::Config& config,
                                            const config::cli_detect::DetectedClis& clis);

// The same from already-read inputs; bot_id is the installation identity (empty when there is none).
std::vector<ai::ProviderPtr> build_providers(const std::vector<db::queries::AuthProfile>& profiles,
                                             const config::ModelsConfig& catalogue, const config::Config& config,
                                             const config::cli_detect::DetectedClis& clis, const std::string& bot_id);

}  // namespace vexo::server

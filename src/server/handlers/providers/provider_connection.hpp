#pragma once
// The connection test of a stored provider profile: the provider the live list would build from it gets one
// tiny chat request ("Say OK", 16 tokens), and the answer says in one sentence whether text came back. Nothing
// is stored and the live list is neither read nor changed.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "ai/provider.hpp"
#include "server/app_state.hpp"
#include "server/http/middleware/answer.hpp"
#include "server/startup/provider_factory.hpp"

namespace vexo::server::handlers::provider {

// How long a test may take: the stream must open within `open`, and the whole test ends within `total`.
struct ProviderTestLimits {
  std::chrono::milliseconds open{std::chrono::seconds(15)};
  std::chrono::milliseconds total{std::chrono::seconds(60)};
};

// Everything a test run may be given besides the profile; tests shorten the limits and move the endpoints.
struct ProviderTestOptions {
  ProviderTestLimits limits{};
  ProviderEndpoints endpoints{};
};

inline constexpr std::string_view kProviderTestSuccess = "Connection successful — provider responded";

// Sends the test request and reads the stream to its end: the success text when text arrived and no error
// event came, else the failure text. A stream that does not open in time, or does not end in time, is
// abandoned at once (its transfer stopped).
std::expected<std::string, std::string> run_provider_test(ai::Provider& provider, const ProviderTestLimits& limits);

// POST /providers/{id}/test: {message, provider, success}; 404 for an unknown id.
middleware::Answer test_provider(const AppState& state, std::string_view id, const ProviderTestOptions& options = {});

}  // namespace vexo::server::handlers::provider

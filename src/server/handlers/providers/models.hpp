#pragma once
// The model settings page's data and its per-model switches: every known model by provider with pricing and
// flags, the routing, aliases and command-line programs as start-up loaded them, and the local Ollama server's
// models. Only the per-model route writes (the provider_models flags); nothing here rebuilds providers.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "server/app_state.hpp"
#include "server/handlers/common/request.hpp"
#include "server/http/middleware/answer.hpp"

namespace vexo::server::handlers::provider {

// The seven-member answer of GET /models: models (by provider, in display-name order), taskRouting,
// laneRouting, aliases, availableCLIs, cliStatuses and cliProviders.
std::expected<nlohmann::json, common::AppError> build_models_response(const AppState& state);
// GET /models.
middleware::Answer list_models(const AppState& state);
// PUT /models/{provider}/{modelId}: writes the boolean active and preferred of the body; 404 for an unknown model.
middleware::Answer update_model(const AppState& state, std::string_view provider, std::string_view model_id,
                                const RequestBody& body);

// Where the local model server listens.
inline constexpr std::string_view kLocalModelsAddress = "http://localhost:11434";
// GET /local-models/status: {available, models}; never an error.
middleware::Answer local_models_status(const std::string& address = std::string(kLocalModelsAddress));

}  // namespace vexo::server::handlers::provider

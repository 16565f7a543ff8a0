#pragma once
// The provider profile routes: list, create, read, update and delete the stored credential profiles. Every
// change ends with the rebuild of the live provider list before the answer. No answer carries the API key.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "db/queries/provider_profiles.hpp"
#include "server/app_state.hpp"
#include "server/handlers/common/request.hpp"
#include "server/http/middleware/answer.hpp"

namespace vexo::server::handlers::provider {

// The fifteen-key provider record of a profile: every column but the key (metadata as its stored text).
nlohmann::json provider_json(const db::queries::AuthProfile& profile);

// GET /providers: {profiles: by type, then priority highest first}.
middleware::Answer list_providers(const AppState& state);
// POST /providers: a new active profile from the string name and provider (both required) and the optional
// apiKey, model, baseUrl, integer priority (50), authType and metadata (any JSON, stored as its text).
middleware::Answer create_provider(const AppState& state, const RequestBody& body);
// GET /providers/{id}: the record, or 404.
middleware::Answer get_provider(const AppState& state, std::string_view id);
// PUT /providers/{id}: keys of the right type replace the stored values, metadata objects merge into the stored
// object, a boolean isActive switches the profile; answers the record read again (null when it is gone).
middleware::Answer update_provider(const AppState& state, std::string_view id, const RequestBody& body);
// DELETE /providers/{id}: {success: true}, also for an unknown id.
middleware::Answer delete_provider(const AppState& state, std::string_view id);

}  // namespace vexo::server::handlers::provider

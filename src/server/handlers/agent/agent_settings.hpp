#pragma once
// The agent's settings row (autonomy, auto-approval, heartbeat interval, comms, developer mode, automatic
// updates): read whole and changed field by field. The services that act on it read the row themselves.
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "db/queries/settings.hpp"
#include "server/app_state.hpp"
#include "server/handlers/common/request.hpp"
#include "server/http/middleware/answer.hpp"

namespace vexo::server::handlers::agent {

// The nine-key object of the row (flags as booleans, any non-zero value true), or null without a row.
nlohmann::json settings_json(const std::optional<db::queries::SystemSettings>& settings);

// GET /agent/settings: {settings}.
middleware::Answer get_settings(const AppState& state);
// PUT /agent/settings: writes the keys given with their own JSON type (booleans, an integer interval, a string
// plugin); creates the row when missing; answers {settings} read afterwards.
middleware::Answer update_settings(const AppState& state, const RequestBody& body);

}  // namespace vexo::server::handlers::agent

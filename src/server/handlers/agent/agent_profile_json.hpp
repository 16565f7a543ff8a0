#pragma once
// The agent profile's one JSON form, answered by the agent profile routes and the first-run personality routes.
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "db/queries/settings.hpp"

namespace vexo::server::handlers::agent {

// The twenty-key object of the profile (SQL NULL texts as null, times as Unix seconds), or null without one.
nlohmann::json profile_json(const std::optional<db::queries::AgentProfile>& profile);

}  // namespace vexo::server::handlers::agent

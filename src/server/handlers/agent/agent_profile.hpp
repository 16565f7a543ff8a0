#pragma once
// The agent's profile (name, personality, identity fields, rules, role, quiet hours) and the built-in
// personality presets whose style keys are the profile's own.
#include <nlohmann/json_fwd.hpp>

#include "server/app_state.hpp"
#include "server/handlers/common/request.hpp"
#include "server/http/middleware/answer.hpp"

namespace vexo::server::handlers::agent {

// The seven presets in their fixed order, each {id, name, description, voiceStyle, responseLength,
// emojiUsage, formality, proactivity}.
nlohmann::json personality_preset_table();

// GET /agent/profile: the profile JSON (the row is created first when missing).
middleware::Answer get_profile(const AppState& state);
// PUT /agent/profile: every known key holding a string replaces its column; answers the profile read again.
middleware::Answer update_profile(const AppState& state, const RequestBody& body);
// GET /agent/personality-presets: {presets}.
middleware::Answer personality_presets();

}  // namespace vexo::server::handlers::agent

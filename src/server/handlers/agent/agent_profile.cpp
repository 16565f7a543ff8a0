/*
 * Serves the agent's profile and a fixed table of personality presets as JSON. Both profile
 * handlers first ask for the row to exist and finish with the same read, so an update answers with
 * what the database holds and not with an echo of the request. On the way in, the body goes from
 * parsed JSON through a struct of optional fields into the update query. The presets need no
 * database, and writing a profile does not consult them.
 */
#include "server/handlers/agent/agent_profile.hpp"

#include <nlohmann/json.hpp>

#include "db/queries/settings.hpp"
#include "server/handlers/agent/agent_profile_json.hpp"

namespace vexo::server::handlers::agent {

namespace {

using Json = nlohmann::json;
namespace q = db::queries;

// The five style fields go out under the same JSON keys as the profile's, so a preset's values can
// be sent back in a profile update unchanged.
struct Preset {
  const char* id;
  const char* name;
  const char* description;
  const char* voice_style;
  const char* response_length;
  const char* emoji_usage;
  const char* formality;
  const char* proactivity;
};

// Rows are filled by position and every member is a const char*, so the compiler accepts two
// swapped values without complaint. A field added to or moved in Preset has to be matched in each
// row.
constexpr Preset kPresets[] = {
    {"balanced", "Balanced", "Helpful, clear, and well-rounded", "conversational", "moderate", "occasional", "neutral",
     "moderate"},
    {"creative", "Creative", "Imaginative, expressive, and playful", "expressive", "detailed", "frequent", "casual",
     "high"},
    {"precise", "Precise", "Exact, technical, and methodical", "technical", "concise", "none", "formal", "low"},
    {"casual", "Casual", "Relaxed, friendly, and approachable", "casual", "brief", "frequent", "informal", "moderate"},
    {"professional", "Professional", "Formal, structured, and business-oriented", "professional", "thorough", "none",
     "formal", "moderate"},
    {"concise", "Concise", "Minimal, direct, and to the point", "terse", "minimal", "none", "neutral", "low"},
    {"mentor", "Mentor", "Patient, educational, and encouraging", "educational", "detailed", "occasional", "neutral",
     "high"},
};

// A failed read travels on as an error, while a missing row is a success that profile_json turns
// into JSON null.
std::expected<Json, common::AppError> profile_answer(const AppState& state) {
  auto profile = q::get_agent_profile(state.db);
  if (!profile) return std::unexpected(profile.error());
  return profile_json(*profile);
}

// Keys that are not picked up here are ignored. That covers id, createdAt and updatedAt, so a
// client may send a whole profile back without setting those.
q::AgentProfileUpdate profile_update_of(const common::json_record::Value& body) {
  return q::AgentProfileUpdate{
      .name = string_member(body, "name"),
      .personality_preset = string_member(body, "personalityPreset"),
      .custom_personality = string_member(body, "customPersonality"),
      .voice_style = string_member(body, "voiceStyle"),
      .response_length = string_member(body, "responseLength"),
      .emoji_usage = string_member(body, "emojiUsage"),
      .formality = string_member(body, "formality"),
      .proactivity = string_member(body, "proactivity"),
      .emoji = string_member(body, "emoji"),
      .creature = string_member(body, "creature"),
      .vibe = string_member(body, "vibe"),
      .role = string_member(body, "role"),
      .avatar = string_member(body, "avatar"),
      .agent_rules = string_member(body, "agentRules"),
      .tool_notes = string_member(body, "toolNotes"),
      .quiet_hours_start = string_member(body, "quietHoursStart"),
      .quiet_hours_end = string_member(body, "quietHoursEnd"),
  };
}

}  // namespace

Json personality_preset_table() {
  Json presets = Json::array();
  for (const auto& preset : kPresets) {
    // Every inner list is a pair that starts with a string, which is what makes nlohmann build an
    // object here and not an array of arrays.
    presets.push_back({{"id", preset.id},
                       {"name", preset.name},
                       {"description", preset.description},
                       {"voiceStyle", preset.voice_style},
                       {"responseLength", preset.response_length},
                       {"emojiUsage", preset.emoji_usage},
                       {"formality", preset.formality},
                       {"proactivity", preset.proactivity}});
  }
  return presets;
}

middleware::Answer get_profile(const AppState& state) {
  // A row that cannot be created shows as null below; the failure itself is not the answer.
  (void)q::ensure_agent_profile(state.db);
  return to_answer(profile_answer(state));
}

middleware::Answer update_profile(const AppState& state, const RequestBody& body) {
  auto value = read_json_body(body);
  // The error of read_json_body is already a finished answer and is returned as it is, unlike the
  // database error below, which error_answer has to convert.
  if (!value) return value.error();
  (void)q::ensure_agent_profile(state.db);
  if (auto written = q::update_agent_profile(state.db, profile_update_of(*value)); !written) {
    return error_answer(written.error());
  }
  return to_answer(profile_answer(state));
}

middleware::Answer personality_presets() { return json_answer(Json{{"presets", personality_preset_table()}}); }

}  // namespace vexo::server::handlers::agent

/*
 * Turns a profile row into the JSON object that clients see. Optional texts pass through one
 * helper, so an unset one keeps its key with a null value and does not drop out of the object.
 */
#include "server/handlers/agent/agent_profile_json.hpp"

#include <nlohmann/json.hpp>

namespace vexo::server::handlers::agent {

namespace {

// Both branches are wrapped in json because the conditional operator needs one common type. Only a
// missing value becomes null; an empty string stays an empty string.
nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

// Callers can hand over the result of a lookup unchecked, since an absent row is covered here.
nlohmann::json profile_json(const std::optional<db::queries::AgentProfile>& profile) {
  if (!profile) return nullptr;
  const auto& p = *profile;
  // nlohmann::json sorts object keys by default, so the order of these lines does not decide the
  // order in the output.
  return nlohmann::json{{"id", p.id},
                        {"name", p.name},
                        {"personalityPreset", text_or_null(p.personality_preset)},
                        {"customPersonality", text_or_null(p.custom_personality)},
                        {"voiceStyle", text_or_null(p.voice_style)},
                        {"responseLength", text_or_null(p.response_length)},
                        {"emojiUsage", text_or_null(p.emoji_usage)},
                        {"formality", text_or_null(p.formality)},
                        {"proactivity", text_or_null(p.proactivity)},
                        {"emoji", text_or_null(p.emoji)},
                        {"creature", text_or_null(p.creature)},
                        {"vibe", text_or_null(p.vibe)},
                        {"avatar", text_or_null(p.avatar)},
                        {"agentRules", text_or_null(p.agent_rules)},
                        {"toolNotes", text_or_null(p.tool_notes)},
                        {"role", text_or_null(p.role)},
                        {"quietHoursStart", p.quiet_hours_start},
                        {"quietHoursEnd", p.quiet_hours_end},
                        {"createdAt", p.created_at},
                        {"updatedAt", p.updated_at}};
}

}  // namespace vexo::server::handlers::agent

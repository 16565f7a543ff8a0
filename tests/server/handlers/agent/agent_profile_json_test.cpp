// The agent profile's JSON form.
#include "server/handlers/agent/agent_profile_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vexo::server::handlers::agent {
namespace {

// An unset optional text becomes null, while an empty string stays "": role is null but emoji is
// "". The id comes out as 1 although the test sets none. The key count makes a field added to or
// dropped from the JSON fail here, and a missing profile gives null instead of an object.
TEST(AgentProfileJson, HasExactlyTheTwentyKeysWithNullTextsAndNullWithoutAProfile) {
  db::queries::AgentProfile profile;
  profile.name = "";
  profile.personality_preset = "balanced";
  profile.role = std::nullopt;
  profile.emoji = "";
  profile.quiet_hours_start = "22:00";
  profile.created_at = 1700000000;
  profile.updated_at = 1700000001;
  const auto json = profile_json(profile);
  EXPECT_EQ(json.size(), 20u);
  EXPECT_EQ(json["id"], 1);
  EXPECT_EQ(json["name"], "");
  EXPECT_EQ(json["personalityPreset"], "balanced");
  EXPECT_TRUE(json["role"].is_null());
  EXPECT_TRUE(json["customPersonality"].is_null());
  EXPECT_EQ(json["emoji"], "");
  EXPECT_EQ(json["quietHoursStart"], "22:00");
  EXPECT_EQ(json["quietHoursEnd"], "");
  EXPECT_EQ(json["createdAt"], 1700000000);
  EXPECT_EQ(json["updatedAt"], 1700000001);
  EXPECT_TRUE(profile_json(std::nullopt).is_null());
}

}  // namespace
}  // namespace vexo::server::handlers::agent

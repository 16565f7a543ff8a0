// The agent's status, system information, lanes, settings row, profile and personality presets.
#include "server/handlers/agent/agent_settings.hpp"

#include <gtest/gtest.h>

#include "server/handlers/agent/agent_profile.hpp"
#include "server/handlers/agent/agent_status.hpp"
#include "server/handlers/providers/provider_fixture.hpp"

namespace vexo::server::handlers::agent {
namespace {

using Json = nlohmann::json;
using test::body_json;
using test::json_body;
using test::ProviderState;

// Exists to be counted as a provider. Its stream() returns an error, since no test here asks it
// for an answer.
class NamedProvider final : public ai::Provider {
 public:
  std::string_view id() const override { return "named"; }
  bool handles_tools() const override { return false; }
  bool supports_tool_result_images() const override { return false; }
  std::expected<ai::StreamReceiver, ai::ProviderError> stream(const ai::ChatRequest&, std::stop_token) override {
    return std::unexpected(ai::ProviderError::request("unused"));
  }
};

// Adds a task in which only the id and status vary, the two values the status counts depend on
// here.
void settings_task(const ProviderState& app, const std::string& id, const std::string& status) {
  app.exec(
      "INSERT INTO pending_tasks (id, task_type, session_key, prompt, status, created_at) VALUES (?1, 't', 's', 'p', "
      "?2, 1)",
      id, status);
}

// An in_progress task counts as active and a pending one as queued, while a completed one counts
// as neither. So three rows give 1 and 1.
TEST(AgentStatusTest, CountsProvidersToolsAndTasks) {
  ProviderState idle;
  settings_task(idle, "a", "in_progress");
  settings_task(idle, "b", "pending");
  settings_task(idle, "c", "completed");
  // The expected number is read from the registry, so adding a tool does not break the test.
  const auto tools = idle.state().tools->tool_names().size();
  EXPECT_EQ(
      body_json(status(idle.state())),
      (Json{{"activeTasks", 1}, {"providers", 0}, {"queuedTasks", 1}, {"status", "no_providers"}, {"tools", tools}}));

  ProviderState live({std::make_shared<NamedProvider>()});
  // Without the table the tasks cannot be counted. The route must still answer, with both counts
  // at 0, and report itself ready because a provider is present.
  live.exec("DROP TABLE pending_tasks");
  const Json answer = body_json(status(live.state()));
  EXPECT_EQ(answer["status"], "ready");
  EXPECT_EQ(answer["providers"], 1);
  EXPECT_EQ(answer["activeTasks"], 0);
  EXPECT_EQ(answer["queuedTasks"], 0);
}

TEST(AgentStatusTest, SystemInfoAndLanes) {
  // The exact text holds only for an x86-64 Linux build of this version, so a version change has
  // to be made here too.
  EXPECT_EQ(system_info().body, R"({"arch":"x86_64","os":"linux","version":"0.2.1"})");
  ProviderState app;
  const Json lanes = body_json(list_lanes(app.state()))["lanes"];
  std::vector<std::string> names;
  for (const auto& lane : lanes) names.push_back(lane["name"]);
  // The lanes come back sorted by name, which is why index 1 below is "desktop".
  EXPECT_EQ(names,
            (std::vector<std::string>{"comm", "desktop", "dev", "events", "heartbeat", "main", "nested", "subagent"}));
  EXPECT_EQ(lanes[1]["description"], "Desktop automation (one mouse/keyboard)");
  EXPECT_EQ(lanes[1].size(), 5u);
  EXPECT_EQ(lanes[1]["active"], 0);
  // With no lane object in the state, the route answers an empty list rather than failing.
  app.state().lanes.reset();
  EXPECT_EQ(list_lanes(app.state()).body, R"({"lanes":[]})");
}

TEST(AgentSettingsTest, PutTable) {
  ProviderState app;
  app.exec("DELETE FROM settings");
  // Reading does not create the settings row. The update with an empty body below does, and
  // answers the defaults.
  EXPECT_EQ(get_settings(app.state()).body, R"({"settings":null})");
  const Json defaults{{"autoApproveBash", false}, {"autoApproveRead", true}, {"autoApproveWrite", false},
                      {"autoUpdate", true},       {"autonomousMode", false}, {"commEnabled", false},
                      {"commPlugin", ""},         {"developerMode", false},  {"heartbeatIntervalMinutes", 30}};
  EXPECT_EQ(body_json(update_settings(app.state(), json_body("{}"))), (Json{{"settings", defaults}}));
  // A known old stamp, so that any later write to the row can be noticed.
  app.exec("UPDATE settings SET updated_at = 5");
  struct Case {
    const char* body;
    std::vector<std::pair<std::string, Json>> changed;
  };
  // Fields of the wrong type are skipped: 1 is no boolean, 15.5 no integer, "false" a string. An
  // integer is taken without a range check, so -5 is stored. Unknown keys such as "extra" are
  // ignored.
  const Case cases[] = {
      {"[]", {}},
      {R"({"autonomousMode":1,"heartbeatIntervalMinutes":15.5,"commPlugin":null,"autoUpdate":"false"})", {}},
      {R"({"autonomousMode":true,"heartbeatIntervalMinutes":-5})",
       {{"autonomousMode", true}, {"heartbeatIntervalMinutes", -5}}},
      {R"({"developerMode":true,"autoUpdate":false,"extra":1,"commPlugin":""})",
       {{"developerMode", true}, {"autoUpdate", false}, {"commPlugin", ""}}},
  };
  // Carries the changes of earlier cases forward, because all of them update the same row.
  Json expected = defaults;
  for (const auto& c : cases) {
    for (const auto& [key, value] : c.changed) expected[key] = value;
    EXPECT_EQ(body_json(update_settings(app.state(), json_body(c.body))), (Json{{"settings", expected}})) << c.body;
    // A body that changes nothing must not touch the row, so the stamp stays 5. These cases have
    // to come first, as a real change moves the stamp and it is not set back.
    if (c.changed.empty()) {
      EXPECT_EQ(app.int64("SELECT updated_at FROM settings"), 5) << c.body;
    }
  }
  // The column is an integer, and a stored value other than 0 or 1 still reads as true.
  app.exec("UPDATE settings SET comm_enabled = 2");
  EXPECT_EQ(body_json(get_settings(app.state()))["settings"]["commEnabled"], true);
}

TEST(AgentProfileTest, ProfileRoutesAndPresets) {
  ProviderState app;
  app.exec("DELETE FROM agent_profile");
  // With the row deleted, reading still answers a full profile made of defaults, unlike the
  // settings route, which answers null.
  const Json fresh = body_json(get_profile(app.state()));
  EXPECT_EQ(fresh["id"], 1);
  EXPECT_EQ(fresh["name"], "Vexo");
  EXPECT_EQ(fresh["personalityPreset"], "balanced");
  EXPECT_EQ(fresh["customPersonality"], nullptr);
  EXPECT_EQ(fresh["role"], nullptr);
  EXPECT_EQ(fresh["emoji"], "");
  app.exec("UPDATE agent_profile SET updated_at = 5");
  struct Case {
    const char* body;
    std::vector<std::pair<std::string, Json>> changed;
  };
  // A null or a number leaves a text field as it was, and id and createdAt cannot be set. An empty
  // name is a valid value, and a preset name outside the list is stored as sent.
  const Case cases[] = {
      {"{}", {}},
      {R"({"role":null,"name":5,"createdAt":0,"id":7})", {}},
      {R"({"name":"","personalityPreset":"nonsense","role":"helper","quietHoursEnd":"07:00"})",
       {{"name", ""}, {"personalityPreset", "nonsense"}, {"role", "helper"}, {"quietHoursEnd", "07:00"}}},
  };
  Json expected = fresh;
  for (const auto& c : cases) {
    for (const auto& [key, value] : c.changed) expected[key] = value;
    Json answer = body_json(update_profile(app.state(), json_body(c.body)));
    // Unlike the settings, the profile gets a new stamp on every update here, even for "{}". The
    // stamp is put back to 5 at the end of each round so that the next one can be checked.
    EXPECT_GT(answer["updatedAt"].get<std::int64_t>(), 5) << c.body;
    // The stamp depends on the clock, so it is removed from both sides before the rest is
    // compared.
    answer.erase("updatedAt");
    Json want = expected;
    want.erase("updatedAt");
    EXPECT_EQ(answer, want) << c.body;
    app.exec("UPDATE agent_profile SET updated_at = 5");
  }

  const Json presets = body_json(personality_presets())["presets"];
  std::vector<std::string> ids;
  for (const auto& preset : presets) {
    ids.push_back(preset["id"]);
    EXPECT_EQ(preset.size(), 8u);
  }
  // The order is fixed as well, and the next check relies on it to find "concise" at index 5.
  EXPECT_EQ(ids, (std::vector<std::string>{"balanced", "creative", "precise", "casual", "professional", "concise",
                                           "mentor"}));
  EXPECT_EQ(presets[5], (Json{{"id", "concise"},
                              {"name", "Concise"},
                              {"description", "Minimal, direct, and to the point"},
                              {"voiceStyle", "terse"},
                              {"responseLength", "minimal"},
                              {"emojiUsage", "none"},
                              {"formality", "neutral"},
                              {"proactivity", "low"}}));
}

}  // namespace
}  // namespace vexo::server::handlers::agent

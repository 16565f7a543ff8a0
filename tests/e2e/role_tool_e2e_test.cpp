// Roles made and removed by the model through the "role" tool of the running application: one chat creates
// a role with three automations, a second one reads it back, a third deletes it; the files, rows, bindings,
// cron jobs and the active-role registry follow each step.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/pool.hpp"
#include "db/queries/cron_jobs.hpp"
#include "db/queries/roles.hpp"
#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "e2e/ui_socket.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// The result text of the one "role" call of a chat, after the chat completed.
std::string role_call_result(UiSocket& ui, const RunningApp& app, const std::string& session,
                             const std::string& prompt) {
  // The ASSERT macros need a function returning void, so a failure here is only recorded and the
  // caller goes on with whatever text comes back.
  EXPECT_TRUE(ui.send("chat", {{"session_id", session}, {"prompt", prompt}}));
  EXPECT_TRUE(ui.read_until_event("chat_complete", session)) << ui.describe() << app.output_tail();
  for (const auto& frame : ui.session_frames(session)) {
    // Other kinds of frame in the session are passed over; the first tool_result gives the answer,
    // as each script holds a single call.
    if (frame.value("type", "") != "tool_result") continue;
    EXPECT_EQ(frame["data"]["tool_name"], "role");
    return frame["data"]["result"].get<std::string>();
  }
  // The empty text returned after this also fails the caller's own comparison.
  ADD_FAILURE() << "no tool result in " << session << ": " << ui.describe();
  return "";
}

TEST(RoleToolE2e, ChatsCreateShowAndDeleteARoleWithItsAutomations) {
  // One conversation per chat, each with its own marker and one "role" call.
  const auto chat = [](const std::string& marker, const std::string& call_id, Json input) {
    CompletionScript script;
    script.prompt_marker = marker;
    script.tool_calls = {{call_id, "role", std::move(input)}};
    script.answer_deltas = {"Done."};
    return script;
  };
  // The three automations cover one trigger kind each: "schedule" becomes a schedule, "interval"
  // with "window" a heartbeat, and "sources" an event. The last script gives "info" without a
  // name, which asks about the active roles instead of one role.
  FakeCompletions model(std::vector<CompletionScript>{
      chat("marker-role-create", "call_role_create", Json::parse(R"({"action": "create", "name": "brief",
          "description": "Morning brief", "automations": [
            {"name": "morning", "schedule": "daily at 7am", "steps": ["Gather the news", "Write the brief"]},
            {"name": "check", "interval": "15m", "window": "08:00-18:00", "steps": ["Check the inbox"]},
            {"name": "watch", "sources": ["a", "b"], "steps": ["React"]}]})")),
      chat("marker-role-info", "call_role_info", Json{{"action", "info"}, {"name", "brief"}}),
      chat("marker-role-delete", "call_role_delete", Json{{"action", "delete"}, {"name", "brief"}}),
      chat("marker-role-active", "call_role_active", Json{{"action", "info"}}),
  });
  // The fake comes first because its base_url goes into the profile. Locals are destroyed in
  // reverse order, so it also outlives the application that calls it.
  RunningApp app(ProviderProfile{
      .provider = "deepseek", .api_key = "sk-e2e-role", .model = "deepseek-chat", .base_url = model.base_url()});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  UiSocket ui(app.ws_url());
  ASSERT_TRUE(ui.ok()) << ui.error();
  ASSERT_TRUE(ui.sign_in(app.access_token("user-roles")));
  // A separate pool on the application's own database file lets the test check the stored rows and
  // not just the tool's words.
  auto pool = db::open_database((app.data_dir() / "data" / "vexo.db").string());
  ASSERT_TRUE(pool);

  const std::string created = role_call_result(ui, app, "e2e-role-1", "Make me a role marker-role-create");
  const auto roles = db::queries::list_roles(*pool, 10, 0);
  // front() needs a non-empty list, hence the fatal check. The id is made by the application, and
  // the expected texts, binding queries and cron names below are built from it.
  ASSERT_TRUE(roles && roles->size() == 1u) << created;
  const std::string id = roles->front().id;
  // The automations are listed by name (check, morning, watch), although the request gave
  // "morning" first. "daily at 7am" has turned into a seven-field cron expression with the hour in
  // third place.
  EXPECT_EQ(created, "Created role 'brief' (id: " + id +
                         ")\nAutomations: check [heartbeat(15m, 08:00-18:00)], morning [schedule(0 0 7 * * * *)], "
                         "watch [event(a, b)]\nRole activated and visible in sidebar.\nNote: heartbeat/event "
                         "background loops start on server restart or via REST activate.");
  // The folder carries the role's name, while rows and jobs refer to its id.
  const fs::path dir = app.data_dir() / "user" / "roles" / "brief";
  for (const char* file : {"ROLE.md", "role.json", "manifest.json"}) EXPECT_TRUE(fs::exists(dir / file)) << file;
  const auto bindings = db::queries::list_role_workflows(*pool, id);
  ASSERT_TRUE(bindings);
  // Keying by binding name makes the comparison independent of row order. The stored forms differ
  // by trigger: interval and window joined by "|", a cron expression, or sources joined by a
  // comma.
  std::map<std::string, std::string> configs;
  for (const auto& binding : *bindings) configs[binding.binding_name] = binding.trigger_config;
  EXPECT_EQ(configs, (std::map<std::string, std::string>{
                         {"check", "15m|08:00-18:00"}, {"morning", "0 0 7 * * * *"}, {"watch", "a,b"}}));
  const auto jobs = db::queries::list_cron_jobs(*pool, 10, 0);
  // Three automations give one cron job: only the schedule has a row here, the heartbeat and the
  // event do not.
  ASSERT_TRUE(jobs && jobs->size() == 1u);
  EXPECT_EQ(jobs->front().name, "role-" + id + "-morning");
  EXPECT_EQ(jobs->front().schedule, "0 0 7 * * * *");
  EXPECT_EQ(jobs->front().command, "role:" + id + ":morning");
  EXPECT_EQ(jobs->front().task_type, "role_workflow");

  // A new session asks, so the answer has to come from the stored role and not from the first
  // conversation.
  const std::string shown = role_call_result(ui, app, "e2e-role-2", "Show it marker-role-info");
  EXPECT_TRUE(shown.starts_with("Name: brief\nVersion: -\nDescription: Morning brief\nSource: user-created\n"))
      << shown;
  // The two activities are the steps "Gather the news" and "Write the brief".
  EXPECT_NE(shown.find("  - morning [schedule(0 0 7 * * * *)] (2 activities) \n"), std::string::npos) << shown;

  const std::string deleted = role_call_result(ui, app, "e2e-role-3", "Remove it marker-role-delete");
  EXPECT_EQ(deleted, "Deleted role 'brief' (id: " + id + "). Removed from DB, registry, and filesystem.");
  EXPECT_FALSE(fs::exists(dir));
  // Deleting the role must take its bindings and its cron job along; a job left behind would still
  // name a role that is gone.
  EXPECT_TRUE(db::queries::list_roles(*pool, 10, 0)->empty());
  EXPECT_TRUE(db::queries::list_role_workflows(*pool, id)->empty());
  EXPECT_TRUE(db::queries::list_cron_jobs(*pool, 10, 0)->empty());
  // Creation activated the role, so this answer shows that deletion also cleared the active
  // registry.
  EXPECT_EQ(role_call_result(ui, app, "e2e-role-4", "Who am I marker-role-active"), "No roles are currently active.");
}

}  // namespace
}  // namespace vexo::test::e2e

// A role installed through the API with a schedule binding and an event binding, through the built executable
// with a fake model: the scheduler's first pass runs the schedule binding into the role's chat, a role chat
// whose model emits the event runs the event binding once, and deactivation and deletion take it all away.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"

namespace vexo::test::e2e {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

struct RolesApp {
  explicit RolesApp(const FakeCompletions& model)
      : app(ProviderProfile{.provider = "deepseek",
                            .api_key = "sk-e2e-roles",
                            .model = "deepseek-chat",
                            .base_url = model.base_url()}) {}

  std::pair<int, Json> call(const std::string& method, const std::string& path, const std::string& body = "") const {
    auto answer = app.request(method, "/api/v1" + path, {{"Authorization", "Bearer " + token}}, body);
    if (!answer) return {-1, Json()};
    return {answer->head.status, Json::parse(answer->body, nullptr, false)};
  }
  // The contents of the session's messages, joined by lines.
  std::string messages(const std::string& session) const {
    std::string joined;
    const Json answer = call("GET", "/chats/" + session + "/messages").second;
    for (const auto& message : answer["messages"]) {
      joined += message.value("content", "") + "\n";
    }
    return joined;
  }
  // Waits until the session's messages hold every text (the scheduler's first pass comes 10 s after start).
  bool wait_for(const std::string& session, const std::vector<std::string>& texts) const {
    const auto deadline = std::chrono::steady_clock::now() + 150s;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string seen = messages(session);
      bool all = true;
      for (const auto& text : texts) all = all && seen.find(text) != std::string::npos;
      if (all) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }
  std::vector<std::string> task_names() const {
    std::vector<std::string> names;
    const Json answer = call("GET", "/tasks").second;
    for (const auto& task : answer["tasks"]) names.push_back(task["name"]);
    return names;
  }

  RunningApp app;
  std::string token;
};

TEST(RolesEndToEndTest, ARolesBindingsRunOnScheduleAndOnEventsUntilItIsDeactivated) {
  CompletionScript script;
  script.prompt_marker = "role-chat-marker-c4";
  script.answer_preface = "Looking.";
  script.tool_calls = {{"call-emit-1", "emit", {{"source", "lead.found"}, {"payload", {{"lead", "Ada"}}}}}};
  script.answer_deltas = {"Lead reported."};
  FakeCompletions model(script);
  RolesApp roles(model);
  ASSERT_TRUE(roles.app.ok()) << roles.app.error() << "\n" << roles.app.output_tail();
  roles.token = roles.app.access_token("user-e2e");

  const Json config{{"workflows",
                     {{"tick",
                       {{"trigger", {{"type", "schedule"}, {"cron", "* * * * *"}}},
                        {"activities", {{{"id", "t"}, {"intent", "check the inbox"}}}}}},
                      {"leads",
                       {{"trigger", {{"type", "event"}, {"sources", {"lead.found"}}}},
                        {"activities", {{{"id", "l"}, {"intent", "qualify the lead"}}}}}}}}};
  const auto [created, body] = roles.call(
      "POST", "/roles", Json{{"roleMd", "---\nname: Scout\n---\nYou scout.\n"}, {"roleJson", config}}.dump());
  ASSERT_EQ(created, 200) << body.dump();
  const std::string id = body["role"]["id"];
  const std::string session = "role:" + id + ":web";
  const auto tasks = roles.task_names();
  EXPECT_NE(std::find(tasks.begin(), tasks.end(), "role-" + id + "-tick"), tasks.end());

  ASSERT_TRUE(roles.wait_for(
      session, {"**Automation started** — tick (schedule)", "**Automation completed** — tick (schedule)"}))
      << roles.messages(session) << "\n"
      << roles.app.output_tail();

  ASSERT_EQ(roles.call("POST", "/roles/" + id + "/activate").first, 200);
  const auto [chatted, chat] =
      roles.call("POST", "/roles/" + id + "/chat", Json{{"prompt", "role-chat-marker-c4: any leads?"}}.dump());
  ASSERT_EQ(chatted, 200) << chat.dump();
  EXPECT_EQ(chat, (Json{{"sessionId", session}, {"roleId", id}, {"status", "dispatched"}}));
  ASSERT_TRUE(roles.wait_for(session, {"**Automation completed** — leads (event)", "Lead reported."}))
      << roles.messages(session) << "\n"
      << roles.app.output_tail();
  // One emit ran the binding once, although creation and activation both set up its subscription.
  int event_runs = 0;
  const Json runs = roles.call("GET", "/workflows/role:" + id + "/runs").second;
  for (const auto& run : runs["runs"]) {
    if (run["triggerType"] == "event") ++event_runs;
  }
  EXPECT_EQ(event_runs, 1);

  ASSERT_EQ(roles.call("POST", "/roles/" + id + "/deactivate").first, 200);
  EXPECT_EQ(roles.call("GET", "/roles/active").second["count"], 0);
  const auto after = roles.task_names();
  EXPECT_EQ(std::find(after.begin(), after.end(), "role-" + id + "-tick"), after.end());
  ASSERT_EQ(roles.call("DELETE", "/roles/" + id).first, 200);
  EXPECT_EQ(roles.call("GET", "/roles/" + id).first, 404);
}

}  // namespace
}  // namespace vexo::test::e2e

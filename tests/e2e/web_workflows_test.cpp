// The workflows page in a real browser: what it creates, edits, switches, runs, binds, cancels and deletes is
// what the server stores, a refused definition or run shows the server's own reason, and a workflow installed
// elsewhere appears on the open page.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <thread>

#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "e2e/web_flow.hpp"
#include "support/temp_dir.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

struct WorkflowsApi {
  const RunningApp& app;
  std::string token;

  Json get(const std::string& path) const {
    auto answer = app.api_get(path, token);
    if (!answer) return Json{{"transport_error", answer.error().message}};
    return Json::parse(answer->body, nullptr, false);
  }
  int status(const std::string& path) const {
    auto answer = app.api_get(path, token);
    return answer ? answer->head.status : -1;
  }
};

TEST(WebUiWorkflowsTest, WhatThePageDoesIsStoredAndRunsShowTheirStatus) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  TempDir scratch;
  StreamGate gate;
  CompletionScript digest;
  digest.prompt_marker = "digest-marker-5e1";
  digest.answer_deltas = {"Digest done."};
  CompletionScript held;
  held.prompt_marker = "held-marker-5e1";
  held.answer_deltas = {"partial"};
  held.hold = &gate;
  FakeCompletions model(std::vector<CompletionScript>{digest, held});
  RunningApp app(
      ProviderProfile{.api_key = "sk-web-0123456789", .model = "deepseek-chat", .base_url = model.base_url()});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  ASSERT_EQ(finish_first_run(app, kWebEmail, kWebPassword), "");
  const std::string token = sign_in_token(app, kWebEmail, kWebPassword);
  ASSERT_FALSE(token.empty());
  const WorkflowsApi api{app, token};

  // Installs a workflow through the API, as the store or the agent would, when the page asks for it.
  std::string installed;
  std::jthread installer([&](std::stop_token stop) {
    while (!stop.stop_requested() && !std::filesystem::exists(scratch.path() / "want-external")) {
      std::this_thread::sleep_for(50ms);
    }
    if (stop.stop_requested()) return;
    const Json definition{
        {"id", "scratch"}, {"name", "Scratch"}, {"version", "1"}, {"activities", {{{"id", "a"}, {"intent", "x"}}}}};
    auto answer = app.api_call("POST", "/workflows", api.token,
                               Json{{"name", "Scratch"}, {"definition", definition.dump()}}.dump());
    if (answer && answer->head.status == 200) installed = Json::parse(answer->body)["workflow"].value("id", "");
    scratch.write("external", installed);
  });

  const Json report = run_web_flow(
      "workflows", app, {kWebEmail, kWebPassword, scratch.path().string(), digest.prompt_marker, held.prompt_marker});
  gate.release();
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << app.output_tail();
  EXPECT_EQ(report["pageErrors"], Json::array()) << report.dump(2);

  // Refusals show the server's own reasons.
  EXPECT_TRUE(report.value("refusedDefinition", "").starts_with("validation error: ")) << report.dump(2);
  EXPECT_EQ(report["disabledRunError"], "workflow is disabled");

  // Two workflows remain: the edited one, switched on again, and the held one; the deleted one is gone.
  const Json listed = api.get("/workflows");
  ASSERT_EQ(listed["total"], 2) << listed.dump();
  Json stored_digest;
  for (const auto& workflow : listed["workflows"]) {
    if (workflow["name"] == "Morning digest") stored_digest = workflow;
  }
  ASSERT_TRUE(stored_digest.is_object()) << listed.dump();
  EXPECT_EQ(stored_digest["isEnabled"], 1);
  EXPECT_NE(stored_digest["definition"].get<std::string>().find("edited-intent-7d2"), std::string::npos);
  ASSERT_FALSE(installed.empty());
  EXPECT_EQ(report["externalId"], installed);
  EXPECT_EQ(api.status("/workflows/" + installed), 404);

  // The run started on the page is stored as it was shown, and ran the edited definition.
  const std::string digest_id = stored_digest["id"];
  const Json run = api.get("/workflows/" + digest_id + "/runs/" + report.value("runId", "-"));
  ASSERT_TRUE(run.contains("run")) << run.dump() << "\n" << report.dump(2);
  EXPECT_EQ(run["run"]["status"], "completed") << run.dump();
  EXPECT_EQ(run["run"]["triggerType"], "manual");
  EXPECT_EQ(report["runStatusShown"], run["run"]["status"]);
  EXPECT_EQ(report["runListStatus"], run["run"]["status"]);
  Json stored_activities = Json::array();
  for (const auto& activity : run["activities"]) {
    stored_activities.push_back({{"id", activity["activityId"]}, {"status", activity["status"]}});
  }
  EXPECT_EQ(stored_activities.size(), 2u) << run.dump();
  EXPECT_EQ(report["activitiesShown"], stored_activities);
  std::string seen;
  for (const auto& request : model.chat_requests()) seen += request.dump();
  EXPECT_NE(seen.find("edited-intent-7d2"), std::string::npos);

  const Json bindings = api.get("/workflows/" + digest_id + "/bindings")["bindings"];
  ASSERT_EQ(bindings.size(), 1u) << bindings.dump();
  EXPECT_EQ(bindings[0]["interfaceName"], "notifier");
  EXPECT_EQ(bindings[0]["tool"], "send_notification");

  // The held run was cancelled from the page, and is stored so.
  std::string held_id;
  for (const auto& workflow : listed["workflows"]) {
    if (workflow["name"] == "Held") held_id = workflow["id"];
  }
  const Json cancelled = api.get("/workflows/" + held_id + "/runs/" + report.value("heldRunId", "-"));
  ASSERT_TRUE(cancelled.contains("run")) << cancelled.dump();
  EXPECT_EQ(cancelled["run"]["status"], "cancelled");
  EXPECT_EQ(cancelled["run"]["error"], "cancelled by user");
  EXPECT_EQ(report["heldError"], "cancelled by user");
}

}  // namespace
}  // namespace vexo::test::e2e

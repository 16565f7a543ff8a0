// A workflow activity's own emit and exit tools through the built executable with a fake model: an event a
// workflow run emits starts the role binding that listens for it, with the event in its inputs, and an
// activity that exits ends its run "exited" with the stated reason before the next activity.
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

// Pairs a running app with one user's bearer token, so that a test can install a workflow, start
// it and poll its runs through the API. The model is declared before this struct in each test: its
// address goes into the provider profile, and it is destroyed after the app that calls it.
struct ControlApp {
  explicit ControlApp(const FakeCompletions& model)
      : app(ProviderProfile{
            .provider = "deepseek", .api_key = "sk-e2e-wfc", .model = "deepseek-chat", .base_url = model.base_url()}) {
    // A failed start leaves the token empty and is not reported here, so each test asserts
    // app.ok() before its first call.
    if (app.ok()) token = app.access_token("user-e2e");
  }

  // Status -1 with a null value means that no answer arrived. A body that is not JSON becomes a
  // discarded value, since parse() is told not to throw.
  std::pair<int, Json> call(const std::string& method, const std::string& path, const std::string& body = "") const {
    auto answer = app.request(method, "/api/v1" + path, {{"Authorization", "Bearer " + token}}, body);
    if (!answer) return {-1, Json()};
    return {answer->head.status, Json::parse(answer->body, nullptr, false)};
  }
  // Installs a workflow of one or more activities and starts a manual run; the run's id.
  std::string start(const Json& activities) const {
    const Json definition{{"id", "control"}, {"name", "Control"}, {"version", "1"}, {"activities", activities}};
    // The definition travels as a JSON string inside the JSON body, hence the inner dump().
    const auto [installed, workflow] =
        call("POST", "/workflows", Json{{"name", "Control"}, {"definition", definition.dump()}}.dump());
    // ASSERT_* works only in functions returning void, so a refusal is recorded here and the
    // function goes on.
    EXPECT_EQ(installed, 200) << workflow.dump();
    workflow_id = workflow["workflow"].value("id", "");
    const auto [started, run] = call("POST", "/workflows/" + workflow_id + "/run");
    EXPECT_EQ(started, 200) << run.dump();
    return run["run"].value("id", "");
  }
  // The run with its activities once it has ended (or as it stands after the wait).
  Json finished(const std::string& workflow, const std::string& run) const {
    Json answer;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
      answer = call("GET", "/workflows/" + workflow + "/runs/" + run).second;
      // Both conditions count: a run that has left "running" but has no completion time yet is
      // polled again, so the caller does not read a half-written end. A missing completedAt reads
      // as null and also means another round.
      if (answer["run"].value("status", "") != "running" && !answer["run"]["completedAt"].is_null()) break;
      std::this_thread::sleep_for(100ms);
    }
    return answer;
  }
  // The first run of a workflow started by the trigger, once there is one.
  Json first_run(const std::string& workflow, const std::string& trigger) const {
    // A run started by an event hands no id to the test, so the list is polled for its trigger
    // type. After the wait the result is null, which the caller catches with is_object().
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
      const Json runs = call("GET", "/workflows/" + workflow + "/runs").second;
      for (const auto& run : runs["runs"]) {
        if (run.value("triggerType", "") == trigger) return run;
      }
      std::this_thread::sleep_for(100ms);
    }
    return Json();
  }

  RunningApp app;
  std::string token;
  // The workflow installed last by start(), which returns just the run's id; reading a run needs
  // both. Mutable because start() is const.
  mutable std::string workflow_id;
};

TEST(WorkflowControlEndToEndTest, AnEventEmittedByARunStartsTheListeningRoleBinding) {
  CompletionScript scan;
  scan.prompt_marker = "scan-marker-e1";
  // The source has to equal the one in the role's trigger below, and the payload is compared with
  // the stored inputs at the end.
  scan.tool_calls = {{"wf-emit-1", "emit", {{"source", "lead.found"}, {"payload", {{"lead", "Ada"}, {"score", 7}}}}}};
  scan.answer_deltas = {"One lead found."};
  // The markers keep the two conversations apart: "scan-marker-e1" stands in the manual workflow's
  // intent, "qualify-marker-e1" in the role's.
  CompletionScript qualify;
  qualify.prompt_marker = "qualify-marker-e1";
  qualify.answer_deltas = {"Lead qualified."};
  FakeCompletions model(std::vector<CompletionScript>{scan, qualify});
  ControlApp control(model);
  ASSERT_TRUE(control.app.ok()) << control.app.error() << "\n" << control.app.output_tail();

  const Json role_config{{"workflows",
                          {{"leads",
                            {{"trigger", {{"type", "event"}, {"sources", {"lead.found"}}}},
                             {"activities", {{{"id", "q"}, {"intent", "qualify-marker-e1: qualify the lead"}}}}}}}}};
  // The role comes before the scan, so that its binding is already listening when the event is
  // emitted. Its configuration is sent as an object, not as text like a workflow definition.
  const auto [created, role] =
      control.call("POST", "/roles",
                   Json{{"roleMd", "---\nname: Qualifier\n---\nYou qualify.\n"}, {"roleJson", role_config}}.dump());
  ASSERT_EQ(created, 200) << role.dump();
  // The binding's runs are listed under a workflow id built from the role's: a role "r1" gives
  // "role:r1".
  const std::string role_workflow = "role:" + role["role"]["id"].get<std::string>();

  const std::string run = control.start(Json::array({{{"id", "s"}, {"intent", "scan-marker-e1: scan the inbox"}}}));
  const Json scanned = control.finished(control.workflow_id, run);
  EXPECT_EQ(scanned["run"]["status"], "completed") << scanned.dump() << "\n" << control.app.output_tail();

  const Json triggered = control.first_run(role_workflow, "event");
  ASSERT_TRUE(triggered.is_object()) << control.call("GET", "/workflows/" + role_workflow + "/runs").second.dump()
                                     << "\n"
                                     << control.app.output_tail();
  const Json ended = control.finished(role_workflow, triggered["id"]);
  EXPECT_EQ(ended["run"]["status"], "completed") << ended.dump();
  EXPECT_NE(ended["run"].value("output", "").find("Lead qualified."), std::string::npos) << ended.dump();
  const Json& stored = ended["run"]["inputs"];
  // Inputs are accepted as an object or as JSON text. Text that does not parse gives a discarded
  // value, which the next assertion rejects.
  const Json inputs = stored.is_string() ? Json::parse(stored.get<std::string>(), nullptr, false) : stored;
  ASSERT_TRUE(inputs.is_object()) << ended.dump();
  EXPECT_EQ(inputs["_event_source"], "lead.found") << ended.dump();
  // The whole object is compared, so the score must still be the number 7 and not the text "7".
  EXPECT_EQ(inputs["_event_payload"], (Json{{"lead", "Ada"}, {"score", 7}})) << ended.dump();
  EXPECT_TRUE(inputs["_event_origin"].is_string()) << ended.dump();
  // One emitted event may start one run only; a second delivery would make the total 2.
  EXPECT_EQ(control.call("GET", "/workflows/" + role_workflow + "/runs").second["total"], 1);
}

TEST(WorkflowControlEndToEndTest, AnActivityThatExitsEndsItsRunWithTheReason) {
  CompletionScript script;
  script.prompt_marker = "exit-marker-x2";
  script.tool_calls = {{"wf-exit-1", "exit", {{"reason", "No urgent emails found"}}}};
  script.answer_deltas = {"unreachable"};
  FakeCompletions model(script);
  ControlApp control(model);
  ASSERT_TRUE(control.app.ok()) << control.app.error() << "\n" << control.app.output_tail();

  // The second intent has a marker that no script uses. It serves only for the search through the
  // requests below.
  const std::string run = control.start(Json::array({{{"id", "check"}, {"intent", "exit-marker-x2: check mail"}},
                                                     {{"id", "reply"}, {"intent", "never-reached-x2: reply"}}}));
  const Json ended = control.finished(control.workflow_id, run);
  EXPECT_EQ(ended["run"]["status"], "exited") << ended.dump() << "\n" << control.app.output_tail();
  EXPECT_EQ(ended["run"]["error"], "No urgent emails found");
  EXPECT_EQ(ended["run"]["errorActivity"], "check");
  // The activity that was not reached has no entry at all. The size is asserted first because the
  // checks below index the array.
  ASSERT_EQ(ended["activities"].size(), 1u) << ended.dump();
  EXPECT_EQ(ended["activities"][0]["activityId"], "check");
  EXPECT_EQ(ended["activities"][0]["status"], "exited");
  // The raw bodies are searched, so the second intent would be found wherever in a request it
  // stood.
  for (const auto& request : model.server().requests()) {
    EXPECT_EQ(request.body.find("never-reached-x2"), std::string::npos) << "the second activity ran";
  }
}

}  // namespace
}  // namespace vexo::test::e2e

// Workflows through the built executable with a fake model: runs started through the API complete with their
// activities, an edited definition reaches the model, a held run is cancelled with one UI event, and a run
// held while the process is killed reads as cancelled by the restart.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "e2e/ui_socket.hpp"

namespace vexo::test::e2e {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// A script whose marked conversation answers in text, held at the gate when one is given.
CompletionScript script(const std::string& marker, StreamGate* hold = nullptr) {
  CompletionScript out;
  out.prompt_marker = marker;
  out.answer_deltas = {"partial"};
  // Null leaves the answer unheld. The pointer is only borrowed, so a test declares its gate
  // before the model.
  out.hold = hold;
  return out;
}

// Returns the definition as text, the form in which both the install and the edit send it. The
// intents carry the markers that the tests look for or hold on.
std::string two_activities(const std::string& first, const std::string& second) {
  return Json{{"id", "digest"},
              {"name", "Digest"},
              {"version", "1"},
              {"activities", {{{"id", "a"}, {"intent", first}}, {{"id", "b"}, {"intent", second}}}}}
      .dump();
}

// The constructor launches the app and start() checks it and fetches the token. Every other call
// sends that token, so a test asserts start() first.
struct WorkflowsApp {
  explicit WorkflowsApp(const FakeCompletions& model)
      : app(ProviderProfile{
            .provider = "deepseek", .api_key = "sk-e2e-wf", .model = "deepseek-chat", .base_url = model.base_url()}) {}

  ::testing::AssertionResult start() {
    // The reason is returned with the failure, so ASSERT_TRUE(wf.start()) prints the app's error
    // and output.
    if (!app.ok()) return ::testing::AssertionFailure() << app.error() << "\n" << app.output_tail();
    token = app.access_token("user-e2e");
    if (token.empty()) return ::testing::AssertionFailure() << "no access token";
    return ::testing::AssertionSuccess();
  }
  // Status -1 tells a missing answer from an HTTP refusal, which keeps its own status and body.
  std::pair<int, Json> call(const std::string& method, const std::string& path, const std::string& body = "") const {
    auto answer = app.request(method, "/api/v1" + path, {{"Authorization", "Bearer " + token}}, body);
    if (!answer) return {-1, Json()};
    return {answer->head.status, Json::parse(answer->body, nullptr, false)};
  }
  // Returns the id the server reports. Every definition here calls itself "digest", so only this
  // id tells two installed workflows apart.
  std::string install(const std::string& definition) const {
    const auto [status, body] = call("POST", "/workflows", Json{{"name", "Digest"}, {"definition", definition}}.dump());
    EXPECT_EQ(status, 200) << body.dump();
    return body["workflow"].value("id", "");
  }
  // Returns once the server has accepted the run, which may still be going. Tests follow it with
  // finished_run() or a wait on the gate.
  std::string start_run(const std::string& id) const {
    const auto [status, body] = call("POST", "/workflows/" + id + "/run");
    EXPECT_EQ(status, 200) << body.dump();
    return body["run"].value("id", "");
  }
  // The run once it has left "running" (or as it stands after a minute).
  Json finished_run(const std::string& id, const std::string& run) const {
    Json answer;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      answer = call("GET", "/workflows/" + id + "/runs/" + run).second;
      // A run reading "cancelled" with a null completedAt is asked for again 100 ms later; only
      // the status and the time together end the wait.
      if (answer["run"].value("status", "") != "running" && !answer["run"]["completedAt"].is_null()) break;
      std::this_thread::sleep_for(100ms);
    }
    return answer;
  }

  RunningApp app;
  // Empty until start(). The kill test goes on using the same token after the restart.
  std::string token;
};

TEST(WorkflowsEndToEndTest, RunsCompleteAndAnEditedDefinitionReachesTheModel) {
  // The marker occurs in none of the intents below, so no activity is tied to this script by its
  // marker.
  FakeCompletions model(script("never-mentioned-7f1"));
  WorkflowsApp wf(model);
  ASSERT_TRUE(wf.start());
  const std::string id = wf.install(two_activities("intent-alpha-41", "intent-beta-41"));

  const Json first = wf.finished_run(id, wf.start_run(id));
  EXPECT_EQ(first["run"]["status"], "completed") << first.dump() << "\n" << wf.app.output_tail();
  EXPECT_EQ(first["run"]["triggerType"], "manual");
  ASSERT_EQ(first["activities"].size(), 2u) << first.dump();
  EXPECT_EQ(first["activities"][0]["activityId"], "a");
  EXPECT_EQ(first["activities"][1]["activityId"], "b");

  // The edit keeps the workflow's id, so the runs before and after it are counted together: the
  // total at the end is 2.
  const auto [edited, body] = wf.call(
      "PUT", "/workflows/" + id, Json{{"definition", two_activities("intent-gamma-41", "intent-delta-41")}}.dump());
  ASSERT_EQ(edited, 200) << body.dump();
  const Json second = wf.finished_run(id, wf.start_run(id));
  EXPECT_EQ(second["run"]["status"], "completed") << second.dump();
  std::string seen;
  // "intent-gamma-41" occurs only in the edited definition, so finding it in any request shows
  // that the edit reached the model.
  for (const auto& request : model.server().requests()) seen += request.body;
  EXPECT_NE(seen.find("intent-gamma-41"), std::string::npos);
  EXPECT_EQ(wf.call("GET", "/workflows/" + id + "/runs").second["total"], 2);
}

TEST(WorkflowsEndToEndTest, AHeldRunIsCancelledWithOneEvent) {
  StreamGate gate;
  FakeCompletions model(script("hold-marker-93c", &gate));
  WorkflowsApp wf(model);
  ASSERT_TRUE(wf.start());
  // The socket is signed in before the run starts, so that no event of the run can pass before the
  // page would be listening.
  UiSocket ui(wf.app.ws_url());
  ASSERT_TRUE(ui.ok()) << ui.error();
  ASSERT_TRUE(ui.sign_in(wf.token));
  const std::string id = wf.install(two_activities("hold-marker-93c: first", "second"));
  const std::string run = wf.start_run(id);
  // Once the model's answer is held, the run is certainly in progress, and the cancel meets an
  // active run instead of one not yet begun or already over.
  ASSERT_TRUE(gate.wait_until_held(60000ms)) << wf.app.output_tail();

  const auto [status, cancelled] = wf.call("POST", "/workflows/" + id + "/runs/" + run + "/cancel");
  ASSERT_EQ(status, 200) << cancelled.dump();
  EXPECT_EQ(cancelled, (Json{{"cancelled", true}, {"runId", run}}));
  // Released only after the cancel was answered; earlier, the run could have completed first. The
  // checks below then show that the freed answer does not change the outcome.
  gate.release();
  const Json after = wf.finished_run(id, run);
  EXPECT_EQ(after["run"]["status"], "cancelled");
  EXPECT_EQ(after["run"]["error"], "cancelled by user");

  // Everything the run sent comes before a later event the test causes itself.
  const std::string later = wf.install(two_activities("x", "y"));
  // The id is compared as well as the type, since the first workflow was installed while this
  // socket was open too.
  ASSERT_TRUE(ui.read_until([&](const Json& frame) {
    return frame.value("type", "") == "workflow_installed" && frame.contains("data") &&
           frame["data"].value("workflowId", "") == later;
  })) << ui.describe();
  std::vector<std::string> run_events;
  for (const auto& frame : ui.frames()) {
    // value() throws on anything but an object, so the type of the data is checked before its run
    // id is read.
    const bool of_run = frame.contains("data") && frame["data"].is_object() && frame["data"].value("runId", "") == run;
    if (of_run) run_events.push_back(frame["type"]);
  }
  // Comparing the whole list also catches a repeated cancellation or a completion sent after it.
  EXPECT_EQ(run_events, std::vector<std::string>{"workflow_run_cancelled"}) << ui.describe();
  // A second cancel finds nothing active and names the run: for "r1" the error is "no active run
  // found: r1".
  EXPECT_EQ(wf.call("POST", "/workflows/" + id + "/runs/" + run + "/cancel").second,
            (Json{{"error", "no active run found: " + run}}));
}

TEST(WorkflowsEndToEndTest, ARunHeldWhenTheProcessIsKilledIsCancelledByTheRestart) {
  StreamGate gate;
  FakeCompletions model(script("kill-marker-2b8", &gate));
  WorkflowsApp wf(model);
  ASSERT_TRUE(wf.start());
  const std::string id = wf.install(two_activities("kill-marker-2b8: first", "second"));
  const std::string run = wf.start_run(id);
  // Without this wait the kill could come before the run had reached the model, and the case would
  // not be a run interrupted midway.
  ASSERT_TRUE(gate.wait_until_held(60000ms)) << wf.app.output_tail();
  // The kill comes before the release, so the answer cannot reach the process and complete the
  // run. The release then frees the fake model's waiting answer.
  wf.app.kill_now();
  gate.release();
  ASSERT_TRUE(wf.app.restart()) << wf.app.error() << "\n" << wf.app.output_tail();
  // Read once, without polling: the run must already be cancelled when restart() has returned.
  const auto [status, body] = wf.call("GET", "/workflows/" + id + "/runs/" + run);
  ASSERT_EQ(status, 200) << body.dump();
  EXPECT_EQ(body["run"]["status"], "cancelled");
  // The reason differs from "cancelled by user", so a run ended by the restart can be told from
  // one a user stopped.
  EXPECT_EQ(body["run"]["error"], "server restart");
}

}  // namespace
}  // namespace vexo::test::e2e

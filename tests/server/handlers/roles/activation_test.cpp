// Activation against a fake cloud, the active list, the toggle, and the registration of one binding's trigger.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/log.hpp"
#include "config/data_dir.hpp"
#include "db/queries/cron_jobs.hpp"
#include "db/queries/provider_profiles.hpp"
#include "db/queries/roles.hpp"
#include "server/handlers/roles/roles_fixture.hpp"
#include "support/fake_http_server.hpp"

namespace vexo::server::handlers::roles {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Sends role requests through the fixture and checks that the enabled flag, the active record, the
// worker, the event subscriptions and the emitted events agree afterwards. The cloud part runs on
// background threads after the answer, so the tests poll for it. A fake HTTP server records the
// requests the cloud would get, and the log capture tells when an attempt has ended. A test that
// wants the cloud reached must call connect_cloud before activating. The last test skips the
// routes and calls register_bindings directly.
constexpr std::string_view kBotId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Polls every 10 ms and returns as soon as the condition holds, so the 30 second limit costs time
// only on failure. A timeout gives false and does not fail the test by itself, so the caller must
// assert the result.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class ActivationTest : public ::testing::Test {
 protected:
  // Activation and deactivation reach the cloud on background threads; a test ends only once every attempt it
  // started has logged its outcome, so no thread outlives the fixture.
  bool cloud_attempts_finished(int expected) const {
    // The expected number must equal the attempts the test starts. Too high a number waits out the
    // full timeout and returns false; too low a number can return while an attempt is still
    // running.
    return eventually([&] {
      int finished = 0;
      for (const auto& record : capture_.records()) {
        // A record matches at most one of the four texts, so the comparison adds 1 or 0. Failures
        // count too, because a failed attempt is just as finished.
        finished += record.message == "failed to register agent in loop" ||
                    record.message == "registered agent in loop" ||
                    record.message == "failed to deregister agent from loop" ||
                    record.message == "deregistered agent from loop";
      }
      return finished == expected;
    });
  }
  // Supplies what a cloud attempt needs: the bot id file, a stored profile with a token, and the
  // address of the fake server. The temporary stream closes at the end of its statement, so the
  // file is complete before the next step. An ASSERT failing here leaves this helper but not the
  // calling test.
  void connect_cloud() {
    std::ofstream(*config::data_dir() / "bot_id") << kBotId;
    ASSERT_TRUE(db::queries::create_auth_profile(f_.api.pool(), "p", "p", "corvanet", "key", std::nullopt, std::nullopt,
                                                 0, "token", std::nullopt));
    f_.api.state().config.corvanet.api_url = cloud_.base_url();
  }
  // Joins the targets in the order received, one per line, so a single string comparison checks
  // number, order and path together. An empty result means no such request yet.
  std::string requests_of(const std::string& method) const {
    std::string seen;
    for (const auto& r : cloud_.requests()) {
      if (r.method == method) seen += r.target + "\n";
    }
    return seen;
  }

  // Members are destroyed in reverse order: the server goes first and the capture last, so the
  // capture is still there for anything logged while the fixture shuts down.
  common::log::Capture capture_;
  test::RolesFixture f_;
  test::FakeHttpServer cloud_{[](const test::RecordedRequest& r) {
    // Two loops are offered so that the tests can tell that just the first is used. Methods other
    // than GET get an empty object.
    if (r.method == "GET") {
      return test::ScriptedResponse::text(
          200, R"({"loops":[{"loopId":"l1","loopName":"One"},{"loopId":"l2","loopName":"Two"}]})", "application/json");
    }
    return test::ScriptedResponse::text(200, "{}", "application/json");
  }};
};

TEST_F(ActivationTest, ActivationAndDeactivationMoveFlagRecordWorkerAndCloudTogether) {
  connect_cloud();
  const std::string id =
      f_.create("---\nname: Ops/Team ..\n---\n",
                Json{{"workflows", {{"leads", {{"trigger", {{"type", "event"}, {"sources", {"crm.lead"}}}}}}}}});
  // Turned off by hand, so that the 1 read back after activation can only come from activation.
  ASSERT_TRUE(db::queries::set_role_enabled(f_.api.pool(), false, id));
  // Reading the events also clears them, so dropping the result here keeps those of the creation
  // out of the later comparisons.
  f_.api.events();

  // A second activation must not double the state: record, worker and subscription stay at one.
  // The event and the cloud registration do happen again, once per round.
  for (int round = 0; round < 2; ++round) {
    const auto [status, body] = f_.api.call("POST", "/api/v1/roles/" + id + "/activate");
    ASSERT_EQ(status, 200) << body.dump();
    EXPECT_EQ(body, (Json{{"roleId", id}, {"name", "Ops/Team .."}, {"status", "active"}}));
  }
  EXPECT_EQ(f_.role(id)["isEnabled"], 1);
  EXPECT_EQ(f_.api_state().active_roles->roles.size(), 1u);
  EXPECT_EQ(f_.api_state().role_workers->size(), 1u);
  // The worker's own subscription replaced the one creation made: one event runs the binding once.
  EXPECT_EQ(f_.subscriptions(), std::vector<std::string>{"crm.lead|" + id + "|leads"});
  std::vector<std::string> names;
  for (const auto& [name, data] : f_.api.events()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"role_activated", "role_activated"}));
  // Each round fetches the loops and then posts the agent, so two rounds make 2 x 2 = 4 requests.
  // In whatever way the rounds interleave, the last request is a POST, which the slug check below
  // relies on.
  ASSERT_TRUE(cloud_.wait_for_requests(4, 30s));
  EXPECT_EQ(requests_of("POST"), "/api/v1/loops/l1/agents\n/api/v1/loops/l1/agents\n");
  // The slug is the name in lower case with the space turned into a hyphen; the slash and the dots
  // stay, which makes it a hard case for the DELETE path below.
  EXPECT_EQ(Json::parse(cloud_.requests().back().body)["slug"], "ops/team-..");

  const auto list = f_.api.call("GET", "/api/v1/roles/active").second;
  ASSERT_EQ(list["count"], 1);
  EXPECT_EQ(list["roles"][0], (Json{{"roleId", id},
                                    {"name", "Ops/Team .."},
                                    {"description", ""},
                                    {"channelId", nullptr},
                                    {"hasConfig", true},
                                    {"workflowCount", 1},
                                    {"skillCount", 0}}));

  const auto [status, body] = f_.api.call("POST", "/api/v1/roles/" + id + "/deactivate");
  ASSERT_EQ(status, 200) << body.dump();
  EXPECT_EQ(body, (Json{{"roleId", id}, {"name", "Ops/Team .."}, {"status", "deactivated"}}));
  EXPECT_EQ(f_.role(id)["isEnabled"], 0);
  EXPECT_TRUE(f_.api_state().active_roles->roles.empty());
  EXPECT_EQ(f_.api_state().role_workers->size(), 0u);
  EXPECT_TRUE(f_.subscriptions().empty());  // a deactivated role no longer reacts to events
  EXPECT_EQ(
      f_.api.events(),
      (std::vector<std::pair<std::string, Json>>{{"role_deactivated", {{"roleId", id}, {"name", "Ops/Team .."}}}}));
  // Deregistration also runs in the background, so the answer to the request says nothing yet
  // about the DELETE.
  ASSERT_TRUE(eventually([&] { return !requests_of("DELETE").empty(); }));
  // Only the first loop, and the slug as one encoded segment.
  EXPECT_EQ(requests_of("DELETE"), "/api/v1/loops/l1/agents/ops%2Fteam-%2E%2E\n");

  // The record is gone after the first deactivation, so a repeat finds nothing and emits no event.
  EXPECT_EQ(f_.api.call("POST", "/api/v1/roles/" + id + "/deactivate").second, (Json{{"error", "not found"}}));
  EXPECT_TRUE(f_.api.events().empty());
  EXPECT_EQ(f_.api.call("POST", "/api/v1/roles/nope/activate").second, (Json{{"error", "not found"}}));
  EXPECT_TRUE(f_.api_state().active_roles->roles.empty());
  // Two registrations and one deregistration make three; the refused calls start no attempt.
  EXPECT_TRUE(cloud_attempts_finished(3));
}

TEST_F(ActivationTest, WithoutACloudActivationStillSucceedsAndLogsWhy) {
  const std::string id = f_.create(test::kWriterMd);
  ASSERT_EQ(f_.api.call("POST", "/api/v1/roles/" + id + "/activate").first, 200);
  // Returns the error field of the first failed registration, or an empty string while there is
  // none, which lets the same function serve as the polling condition.
  const auto warned = [&] {
    for (const auto& record : capture_.records()) {
      if (record.message != "failed to register agent in loop") continue;
      for (const auto& field : record.fields) {
        if (field.key == "error") return field.value;
      }
    }
    return std::string();
  };
  // Waiting for this record also makes sure that the background attempt has ended before the
  // fixture goes away.
  ASSERT_TRUE(eventually([&] { return !warned().empty(); }));
  EXPECT_EQ(warned(), "no bot_id configured");
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(ActivationTest, ToggleMovesFlagAndWorkerButNotTheRecord) {
  const std::string id = f_.create(test::kWriterMd);
  ASSERT_EQ(f_.api.call("POST", "/api/v1/roles/" + id + "/activate").first, 200);
  // Clears the activation event, so the empty list checked further down proves that toggling emits
  // none.
  f_.api.events();
  auto off = f_.api.call("POST", "/api/v1/roles/" + id + "/toggle").second;
  EXPECT_EQ(off["role"]["isEnabled"], 0);
  EXPECT_EQ(f_.api_state().role_workers->size(), 0u);
  // The record survives the toggle, so the role is still listed as active while its worker is
  // gone.
  EXPECT_EQ(f_.api.call("GET", "/api/v1/roles/active").second["count"], 1);
  auto on = f_.api.call("POST", "/api/v1/roles/" + id + "/toggle").second;
  EXPECT_EQ(on["role"]["isEnabled"], 1);
  EXPECT_EQ(f_.api_state().role_workers->size(), 1u);
  EXPECT_TRUE(f_.api.events().empty());
  EXPECT_EQ(f_.api.call("POST", "/api/v1/roles/nope/toggle").first, 404);

  // A role enabled by toggle alone has no record: deactivation disables it and answers not found.
  const std::string other = f_.create("---\nname: Other\n---\n");
  // The role must be off before the toggle, or the toggle would switch it off instead of on.
  ASSERT_TRUE(db::queries::set_role_enabled(f_.api.pool(), false, other));
  f_.api.call("POST", "/api/v1/roles/" + other + "/toggle");
  EXPECT_EQ(f_.api.call("POST", "/api/v1/roles/" + other + "/deactivate").first, 404);
  EXPECT_EQ(f_.role(other)["isEnabled"], 0);
  // The worker left is the first role's: deactivation stopped the other one's worker even though
  // it answered 404.
  EXPECT_EQ(f_.api_state().role_workers->size(), 1u);
  // A role installed by code stores no configuration and is listed without one.
  ASSERT_TRUE(
      db::queries::create_role(f_.api.pool(), "coded", std::nullopt, "Coded", "", "", "", std::nullopt, std::nullopt));
  ASSERT_EQ(f_.api.call("POST", "/api/v1/roles/coded/activate").first, 200);
  const auto list = f_.api.call("GET", "/api/v1/roles/active").second;
  for (const auto& entry : list["roles"]) {
    // The right side is the expected value for each entry: false for "coded" and true for the role
    // created with markdown.
    EXPECT_EQ(entry["hasConfig"], entry["roleId"] != "coded") << entry.dump();
    if (entry["roleId"] == "coded") {
      EXPECT_EQ(entry["workflowCount"], 0);
    }
  }
  // Just the two activations reached for the cloud; the toggles and the refused deactivation did
  // not.
  EXPECT_TRUE(cloud_attempts_finished(2));
}

TEST_F(ActivationTest, RegisteringOneBindingsTrigger) {
  // Registering the same role and binding again replaces the job: one job remains, carrying the
  // second schedule, 0 10 * * *.
  register_bindings(f_.api_state(), "r1", "daily", "schedule", "0 9 * * *", Json::object());
  register_bindings(f_.api_state(), "r1", "daily", "schedule", "0 10 * * *", Json::object());
  const auto jobs = db::queries::list_cron_jobs(f_.api.pool(), 10, 0).value();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].name, "role-r1-daily");
  EXPECT_EQ(jobs[0].command, "role:r1:daily");
  EXPECT_EQ(jobs[0].task_type, "role_workflow");
  EXPECT_EQ(jobs[0].schedule, "0 10 * * *");

  const Json config{{"name", "Sales Team"},
                    {"workflows",
                     {{"leads",
                       {{"trigger", {{"type", "event"}, {"sources", {"x"}}}},
                        {"emit", "done"},
                        {"activities", {{{"id", "a"}, {"intent", "go"}}}}}}}}};
  // The text is split at commas, the pieces are trimmed and blank ones dropped, so " a.b ,  , c "
  // yields the two sources a.b and c.
  register_bindings(f_.api_state(), "r1", "leads", "event", " a.b ,  , c ", config);
  register_bindings(f_.api_state(), "r1", "beat", "heartbeat", "30m", config);
  register_bindings(f_.api_state(), "r1", "hand", "manual", "", config);
  // The heartbeat and manual bindings add no subscription, so the two event sources stand alone.
  EXPECT_EQ(f_.subscriptions(), (std::vector<std::string>{"a.b|r1|leads", "c|r1|leads"}));
  const auto first = f_.api_state().event_subscriptions->all()[0];
  // The emitted name is the role name from the configuration as a slug, a dot, and the binding's
  // emit: "Sales Team" and "done" give sales-team.done.
  EXPECT_EQ(first.emit, "sales-team.done");
  EXPECT_TRUE(first.definition);
  EXPECT_EQ(first.inputs, Json::object());

  // Without a readable definition the subscription has neither inline workflow nor emit source.
  register_bindings(f_.api_state(), "r2", "other", "event", "z", Json{{"workflows", {{"other", {{"emit", "x"}}}}}});
  // New subscriptions go to the end of the list, so the last entry is the one just registered for
  // r2.
  const auto last = f_.api_state().event_subscriptions->all().back();
  EXPECT_FALSE(last.definition);
  EXPECT_FALSE(last.emit);
}

}  // namespace
}  // namespace vexo::server::handlers::roles

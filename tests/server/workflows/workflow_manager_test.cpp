/*
 * Drives the workflow manager against a migrated database and checks what a run leaves behind: its
 * row, the role's chat, hub events and bus events. Models are played by a scripted provider or by
 * the real provider talking to a fake HTTP server. Runs continue after the call that started them
 * returns, so tests wait for the manager to become idle before comparing final results. The
 * fixture shares the provider list, tool registry and hub with the manager, which lets a test
 * change them after the manager exists. The last tests cover creating, uninstalling and installing
 * workflows, with their rows and directories.
 */
#include "server/workflows/workflow_manager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "ai/providers/openai_provider.hpp"
#include "config/data_dir.hpp"
#include "db/queries/provider_profiles.hpp"
#include "db/queries/workflows.hpp"
#include "support/fake_http_server.hpp"
#include "support/migrated_db.hpp"
#include "workflow/events.hpp"
#include "workflow/workflow_harness.hpp"

namespace vexo::server {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::ScriptedResponse;
using workflow::test_support::call;
using workflow::test_support::calls;
using workflow::test_support::FakeTool;
using workflow::test_support::reply;
using workflow::test_support::ScriptedProvider;

// One server-sent event in the chunk format of the OpenAI chat API; the blank line at the end
// closes the event. The text is pasted in without escaping, so it must not contain quotes,
// backslashes or line breaks.
std::string text_chunk(const std::string& text) {
  return R"(data: {"id":"c","object":"chat.completion.chunk","created":1,"model":"m","choices":[{"index":0,"delta":{"content":")" +
         text + "\"}}]}\n\n";
}

// The smallest definition that shows order and continuation: activity "a", then "b". The id is
// pasted in unescaped.
std::string two_activities(const std::string& id = "wf") {
  return R"({"version":"1","id":")" + id +
         R"(","name":"Digest","activities":[{"id":"a","intent":"first"},)"
         R"({"id":"b","intent":"second"}]})";
}

// Every hub event sent while it lives.
class HubRecorder {
 public:
  explicit HubRecorder(ClientHub& hub) : receiver_(hub.subscribe()) {}
  // Empties the receiver without waiting, so each event is handed out once and a later call
  // returns just what came since. types() consumes events in the same way.
  std::vector<HubEvent> take() {
    std::vector<HubEvent> out;
    while (auto event = receiver_.try_next()) out.push_back(**event);
    return out;
  }
  std::vector<std::string> types() {
    std::vector<std::string> out;
    for (const auto& e : take()) out.push_back(e.type);
    return out;
  }

 private:
  ClientHub::Receiver receiver_;
};

class WorkflowManagerTest : public ::testing::Test {
 protected:
  // The bus comes as a pair of sender and receiver. The manager gets the sender, and the fixture
  // keeps the receiver to read what the manager publishes.
  WorkflowManagerTest() {
    auto [bus, receiver] = tools::EventBus::create();
    bus_receiver_.emplace(std::move(receiver));
    manager_ = WorkflowManagerImpl::create(
        WorkflowManagerServices{config::Config{}, db_.pool(), providers_, registry_, hub_, bus, std::nullopt});
  }
  // Runs use the database, providers and hub of this fixture, so they must have ended before the
  // members go. A run that is still going after 10 seconds fails the test here.
  ~WorkflowManagerTest() override { EXPECT_TRUE(manager_->wait_until_idle(10s)); }

  // Writes the row directly, past the manager's checks, so that a test can also store a definition
  // that does not parse.
  std::string install(const std::string& definition, const std::string& id = "wf", bool enabled = true) {
    auto row = db::queries::create_workflow(db_.pool(), id, std::nullopt, "Digest", "1.0", definition, std::nullopt,
                                            std::nullopt);
    EXPECT_TRUE(row);
    if (!enabled) db_.exec("UPDATE workflows SET is_enabled = 0 WHERE id = ?1", id);
    return id;
  }
  // Takes any SQL expression, not just a column name, so that several values fit into one
  // comparison, joined by '|'. A NULL among them makes the whole expression NULL in SQL, so an
  // unset column cannot pass unnoticed.
  std::string column(const std::string& column, const std::string& run_id) {
    return db_.value("SELECT " + column + " FROM workflow_runs WHERE id = '" + run_id + "'");
  }
  // The messages of a role's web chat, in the order they were inserted. An unknown role gives an
  // empty list.
  std::vector<std::string> chat(const std::string& role) {
    std::vector<std::string> out;
    auto conn = db::get_conn(db_.pool());
    auto stmt = conn->get().prepare("SELECT content FROM chat_messages WHERE chat_id = ?1 ORDER BY rowid");
    (void)stmt->bind_text(1, "role:" + role + ":web");
    while (stmt->step() == db::Step::Row) out.push_back(stmt->column_text(0));
    return out;
  }
  // Replaces the whole list inside the object the manager also holds, so it works although the
  // manager already exists.
  void use(ai::ProviderPtr provider) { providers_->replace({std::move(provider)}); }
  // Besides waiting for the runs to end, it checks that none is still listed under its role.
  bool idle() { return manager_->wait_until_idle(10s) && manager_->role_run_ids().empty(); }

  test::MigratedDb db_;
  std::shared_ptr<agent::ProviderList> providers_ = std::make_shared<agent::ProviderList>();
  std::shared_ptr<tools::ToolRegistry> registry_ = std::make_shared<tools::ToolRegistry>(tools::ToolPolicy::defaults());
  std::shared_ptr<ClientHub> hub_ = std::make_shared<ClientHub>(1024);
  // Optional because the receiver exists only once the constructor body has created the bus.
  std::optional<tools::EventReceiver> bus_receiver_;
  // Declared last and so released first, while the services it was given still exist.
  std::shared_ptr<WorkflowManagerImpl> manager_;
};

// The server gives the same streamed answer to every request, so both activities end with "done".
// An installed workflow and an inline one then go through the same steps, which shows where their
// records differ.
TEST_F(WorkflowManagerTest, InstalledAndInlineRunsEndThroughTheRealProvider) {
  FakeHttpServer server([](const test::RecordedRequest&) {
    return ScriptedResponse::event_stream({text_chunk("done"), "data: [DONE]\n\n"});
  });
  use(std::make_shared<ai::providers::OpenAiProvider>(
      ai::providers::OpenAiProvider::with_base_url("key", "m", server.base_url())));
  HubRecorder hub(*hub_);
  install(two_activities());

  auto run_id = manager_->run("wf", nlohmann::json::object(), "manual", tools::Origin::User);
  ASSERT_TRUE(run_id) << run_id.error();
  ASSERT_TRUE(idle());
  EXPECT_EQ(run_id->size(), 36u);
  // The session key of an installed workflow is built from the workflow id and the run id, and an
  // empty input object is stored as "{}".
  EXPECT_EQ(column("status || '|' || session_key || '|' || inputs", *run_id),
            "completed|workflow-wf-" + *run_id + "|{}");
  // Each activity adds a line break, its label with the result, and another line break. That is
  // why an empty line separates the two results.
  EXPECT_EQ(column("output", *run_id), "\n[Activity 'a' result]: done\n\n[Activity 'b' result]: done\n");
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM workflow_activity_results WHERE status = 'completed'"), "2");
  auto events = hub.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, "workflow_run_completed");
  EXPECT_EQ(events[0].data, nlohmann::json({{"workflowId", "wf"}, {"runId", *run_id}, {"name", "Digest"}}));
  // The completion of an installed workflow is also published on the bus. Its source names the
  // workflow, for others to subscribe to, and its origin names the single run.
  auto bus_event = bus_receiver_->receive({}, 1s);
  ASSERT_TRUE(bus_event);
  EXPECT_EQ(bus_event->source, "workflow.wf.completed");
  EXPECT_EQ(bus_event->origin, "workflow:wf:" + *run_id);
  EXPECT_EQ(bus_event->payload, nlohmann::json({{"runId", *run_id}, {"name", "Digest"}}));

  auto inline_id =
      manager_->run_inline(two_activities("binding"), {}, "schedule", "r1", std::nullopt, tools::Origin::System);
  ASSERT_TRUE(inline_id) << inline_id.error();
  ASSERT_TRUE(idle());
  // The definition's own id, "binding", does not appear: an inline run is stored under its role,
  // both as workflow id and in the session key.
  EXPECT_EQ(column("workflow_id || '|' || session_key || '|' || status", *inline_id),
            "role:r1|role-r1-" + *inline_id + "|completed");
  EXPECT_EQ(chat("r1"), (std::vector<std::string>{
                            "**Automation started** — Digest (schedule)",
                            "**Automation completed** — Digest (schedule)\n\n\n[Activity 'a' result]: done\n\n"
                            "[Activity 'b' result]: done\n"}));
  // The recorder was emptied above, so these belong to the inline run alone. Both chat messages
  // come before the completion event.
  EXPECT_EQ(hub.types(), (std::vector<std::string>{"chat_message", "chat_message", "workflow_run_completed"}));
  EXPECT_FALSE(bus_receiver_->receive({}, 50ms)) << "inline runs put nothing on the bus";
  EXPECT_TRUE(manager_->active_run_ids().empty());
}

TEST_F(WorkflowManagerTest, RefusedRunsStoreNothing) {
  // A provider is present, so that none of the refusals below can come from a missing one.
  use(std::make_shared<ScriptedProvider>());
  install(two_activities(), "wf");
  install(two_activities(), "off", false);
  install("{", "broken");
  struct Case {
    std::string id;
    std::string error;
  };
  // The prefix appears twice for "broken" because the manager puts its own before the parser's
  // message. The stored definition is parsed when the run is requested, so the caller gets the
  // error directly and no run id.
  for (const auto& c :
       std::vector<Case>{{"nope", "workflow not found: nope"},
                         {"off", "workflow is disabled"},
                         {"broken", "parse error: parse error: EOF while parsing an object at line 1 column 1"}}) {
    auto run = manager_->run(c.id, nullptr, "cron", tools::Origin::System);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), c.error);
  }
  auto bad_inline = manager_->run_inline(R"({"version":"1","id":"b","name":"B","activities":[]})", {}, "event", "r",
                                         std::nullopt, tools::Origin::User);
  ASSERT_FALSE(bad_inline);
  EXPECT_EQ(bad_inline.error(), "parse inline workflow: validation error: at least one activity is required");
  // All four attempts ended before a row was written, so a refused run leaves no failed entry in
  // the history.
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM workflow_runs"), "0");
}

// No test provider is set here, so the list is empty. Unlike a bad definition, this does not
// refuse the run: the caller gets an id, and the failure is found in the row.
TEST_F(WorkflowManagerTest, WithoutAProviderRunsFailAndLeaveTheMaps) {
  HubRecorder hub(*hub_);
  install(two_activities());
  auto run_id = manager_->run("wf", nullptr, "cron", tools::Origin::System);
  auto inline_id =
      manager_->run_inline(two_activities("x"), {}, "heartbeat", "r2", std::nullopt, tools::Origin::System);
  ASSERT_TRUE(run_id && inline_id);
  ASSERT_TRUE(idle());
  // The inputs were a JSON null, which is stored as the text "null" and not as an SQL NULL;
  // otherwise the joined value would be NULL as well.
  EXPECT_EQ(column("status || '|' || error || '|' || inputs || '|' || (completed_at IS NOT NULL)", *run_id),
            "failed|no AI provider available|null|1");
  EXPECT_EQ(column("status || '|' || error || '|' || (completed_at IS NOT NULL)", *inline_id),
            "failed|no AI provider available|1");
  // The provider is looked for before the start is announced, so the chat has the failure and no
  // "started" message.
  EXPECT_EQ(chat("r2"),
            (std::vector<std::string>{"**Automation failed** — Digest (heartbeat): no AI provider available"}));
  EXPECT_FALSE(bus_receiver_->receive({}, 50ms));
  auto types = hub.types();
  // Counted instead of compared as a list, because the two runs are independent and their events
  // may mix in either order.
  EXPECT_EQ(std::count(types.begin(), types.end(), "workflow_run_failed"), 2);
}

// Cancels a run in the middle of a model answer. The server sends one piece of text but no end
// marker, so activity "a" is still waiting when the cancel arrives.
TEST_F(WorkflowManagerTest, CancelClosesTheHeldStreamAndNothingFurtherRuns) {
  std::atomic<bool> closed{false};
  std::chrono::steady_clock::time_point closed_at;
  std::atomic<int> requests{0};
  FakeHttpServer server([&](const test::RecordedRequest&) {
    ++requests;
    auto response = ScriptedResponse::event_stream({text_chunk("partial")});
    response.on_peer_closed = [&] {
      // The time is stored before the atomic flag is set, and the test reads it only after seeing
      // the flag. That order makes the plain variable usable across the two threads.
      closed_at = std::chrono::steady_clock::now();
      closed = true;
    };
    return response;
  });
  use(std::make_shared<ai::providers::OpenAiProvider>(
      ai::providers::OpenAiProvider::with_base_url("key", "m", server.base_url())));
  HubRecorder hub(*hub_);
  auto run_id = manager_->run_inline(two_activities("b"), {}, "event", "r1", std::nullopt, tools::Origin::User);
  ASSERT_TRUE(run_id);
  ASSERT_TRUE(server.wait_for_requests(1));
  std::this_thread::sleep_for(50ms);  // the stream is open and held
  const auto cancelled_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(manager_->cancel(*run_id));
  // Checked before waiting for the run to wind down: cancel() itself has already written the final
  // status when it returns.
  EXPECT_EQ(column("status || '|' || error", *run_id), "cancelled|cancelled by user");
  // Polls for 200 ms at least. The limit of 100 ms is measured from the server's own time stamp,
  // so the polling steps do not distort it.
  for (int i = 0; i < 200 && !closed; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(closed);
  EXPECT_LT(closed_at - cancelled_at, 100ms);
  ASSERT_TRUE(idle());

  EXPECT_EQ(requests, 1) << "no activity starts after the cancel";
  // The same status again, now that the run has ended: its own way out must not replace
  // "cancelled" with a failure or a completion.
  EXPECT_EQ(column("status || '|' || error || '|' || (completed_at IS NOT NULL)", *run_id),
            "cancelled|cancelled by user|1");
  // The partial text is not kept as the result of activity "a".
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM workflow_activity_results"), "0");
  EXPECT_EQ(chat("r1"), (std::vector<std::string>{"**Automation started** — Digest (event)"}));
  EXPECT_EQ(hub.types(), (std::vector<std::string>{"chat_message", "workflow_run_cancelled"}));
  // A cancelled run is no longer active, so a second cancel is an error and not a silent success.
  EXPECT_EQ(manager_->cancel(*run_id).error(), "no active run found: " + *run_id);
}

TEST_F(WorkflowManagerTest, CancelRoleRunsStopsBlockedToolsOfThatRoleOnly) {
  std::atomic<int> stopped{0};
  // Blocks until a stop is requested or 20 seconds pass; the predicate is constantly false, so
  // nothing else ends the wait. Its result is a success on purpose: a cancelled run must not count
  // as completed because a tool returned normally.
  auto block = std::make_shared<FakeTool>("block", [&](const nlohmann::json&, std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, stop, 20s, [] { return false; });
    if (stop.stop_requested()) ++stopped;
    return tools::ToolResult::ok("late");
  });
  registry_->register_tool(block);
  auto provider = std::make_shared<ScriptedProvider>();
  // One tool call for each of the two runs. A further model request would show in the call count
  // checked at the end.
  for (int i = 0; i < 2; ++i) provider->add(calls({call("c", "block")}));
  use(provider);
  HubRecorder hub(*hub_);
  auto first = manager_->run_inline(two_activities("x"), {}, "heartbeat", "r1", std::nullopt, tools::Origin::User);
  auto second = manager_->run_inline(two_activities("y"), {}, "heartbeat", "r1", std::nullopt, tools::Origin::User);
  ASSERT_TRUE(first && second);
  // The ids are listed in the order in which the runs were started.
  EXPECT_EQ(manager_->role_run_ids().at("r1"), (std::vector<std::string>{*first, *second}));
  // Waits up to 5 seconds, 2500 times 2 ms, until both runs are inside the tool. Cancelled any
  // earlier, a run might never enter it and the count of stopped tools would fall short.
  for (int i = 0; i < 2500 && block->contexts().size() < 2; ++i) std::this_thread::sleep_for(2ms);
  manager_->cancel_role_runs("r1");
  // A role without runs is accepted and changes nothing.
  manager_->cancel_role_runs("nobody");
  ASSERT_TRUE(idle());
  EXPECT_EQ(stopped, 2);
  for (const auto& id : {*first, *second}) {
    EXPECT_EQ(column("status || '|' || error || '|' || (completed_at IS NOT NULL)", id),
              "cancelled|cancelled by user|1");
  }
  EXPECT_EQ(provider->calls(), 2u);
  auto types = hub.types();
  EXPECT_EQ(std::count(types.begin(), types.end(), "workflow_run_cancelled"), 2);
  // The two checks from here on make sure that a cancelled run reports one kind of ending and is
  // not announced a second time as failed or completed.
  EXPECT_EQ(std::count(types.begin(), types.end(), "workflow_run_failed"), 0);
  EXPECT_EQ(std::count(types.begin(), types.end(), "workflow_run_completed"), 0);
}

// The same binding and the same model answers are used three times and only the origin of the
// event changes. The shell tool runs for User, but not for Comm or App, so the rights come from
// the event and not from the role.
TEST_F(WorkflowManagerTest, EventRunsGetTheRightsOfTheCallThatRaisedTheEvent) {
  std::atomic<int> shell_runs{0};
  registry_->register_tool(std::make_shared<FakeTool>("shell", [&](const nlohmann::json&, std::stop_token) {
    ++shell_runs;
    return tools::ToolResult::ok("ran");
  }));
  auto provider = std::make_shared<ScriptedProvider>();
  use(provider);
  auto subscriptions = std::make_shared<workflow::EventSubscriptions>();
  // The pattern "mail.*" matches the source "mail.in" sent below.
  subscriptions->subscribe_binding({"mail.*", "r1", "b",
                                    R"({"version":"1","id":"b","name":"B","activities":[{"id":"a","intent":"go"}]})",
                                    std::nullopt, nlohmann::json::object()});
  // A bus of its own, whose receiver the dispatcher takes over. The test calls dispatch()
  // directly, so nothing has to travel through this bus.
  auto [bus, receiver] = tools::EventBus::create();
  workflow::EventDispatcher dispatcher(std::move(receiver), subscriptions, manager_);
  struct Case {
    tools::Origin origin;
    int shell_runs;
  };
  for (const auto& c : {Case{tools::Origin::Comm, 0}, Case{tools::Origin::User, 1}, Case{tools::Origin::App, 0}}) {
    shell_runs = 0;
    // Two answers for each case: the tool call, and the reply that ends the activity once the tool
    // has answered or was refused. Both must be used up, or the next case would begin with a
    // leftover.
    provider->add(calls({call("c", "shell")}));
    provider->add(reply("ok"));
    dispatcher.dispatch(tools::ToolEvent{"mail.in", "s", {}, 1, c.origin});
    ASSERT_TRUE(idle());
    EXPECT_EQ(shell_runs, c.shell_runs) << tools::to_string(c.origin);
  }
}

// Even numbers start the installed workflow and odd ones an inline run, 50 of each. The inline
// runs are spread over five roles, ten for each, so runs of one role may overlap too.
TEST_F(WorkflowManagerTest, HundredConcurrentRunsEachEndOnce) {
  auto provider = std::make_shared<ScriptedProvider>();
  // The fallback answers any number of requests in any order, which a fixed script could not do
  // for runs that race each other.
  provider->set_fallback("ok");
  use(provider);
  install(two_activities());
  HubRecorder hub(*hub_);
  std::set<std::string> ids;
  for (int i = 0; i < 100; ++i) {
    auto id = i % 2 == 0 ? manager_->run("wf", nlohmann::json::object(), "manual", tools::Origin::User)
                         : manager_->run_inline(two_activities("b"), {}, "schedule", "role" + std::to_string(i % 5),
                                                std::nullopt, tools::Origin::System);
    ASSERT_TRUE(id) << id.error();
    ids.insert(*id);
  }
  ASSERT_TRUE(idle());
  // Counts the endings by run id. A run that ended twice shows as a count of 2, one that never
  // ended as a missing key, which a plain total of 100 could hide.
  std::map<std::string, int> ends;
  for (const auto& event : hub.take()) {
    if (event.type == "workflow_run_completed" || event.type == "workflow_run_failed") {
      ++ends[event.data["runId"].get<std::string>()];
    }
  }
  EXPECT_EQ(ends.size(), 100u);
  for (const auto& [id, count] : ends) EXPECT_EQ(count, 1) << id;
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM workflow_runs WHERE status = 'completed'"), "100");
  EXPECT_TRUE(manager_->active_run_ids().empty());
  EXPECT_TRUE(manager_->role_run_ids().empty());
}

TEST_F(WorkflowManagerTest, CreateWritesOnlySafeFreshDirectories) {
  HubRecorder hub(*hub_);
  const auto data = *config::data_dir();
  const auto user = data / "user" / "workflows";
  // A directory that belongs to someone else, with a file whose contents must survive.
  std::filesystem::create_directories(user / "taken");
  std::ofstream(user / "taken" / "workflow.json") << "theirs";
  const std::string def = two_activities();
  struct Case {
    std::string name;
    std::string dir;  // below user/workflows; empty: no file anywhere
  };
  // The first five names cannot serve as a directory name on every platform: a parent reference, a
  // separator, a drive prefix, a reserved Windows device name and nothing at all. The workflow is
  // still created for them, but with no path in its row.
  for (const auto& c : std::vector<Case>{
           {"..", ""}, {"a/b", ""}, {"C:x", ""}, {"CON", ""}, {"", ""}, {"fine", "fine"}, {"taken", "taken-"}}) {
    auto info = manager_->create(c.name, def);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->activity_count, 2u);
    EXPECT_TRUE(info->is_enabled);
    const auto path = db_.text("SELECT pakt_path FROM workflows WHERE id = ?1", info->id);
    if (c.dir.empty()) {
      EXPECT_FALSE(path) << c.name;
      continue;
    }
    ASSERT_TRUE(path) << c.name;
    // When the name is taken, the first eight characters of the new id are added to it, so the
    // existing directory is neither reused nor overwritten.
    const auto expected = c.dir == "taken-" ? user / ("taken-" + info->id.substr(0, 8)) : user / c.dir;
    EXPECT_EQ(std::filesystem::path(*path), expected);
    std::ifstream in(expected / "workflow.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), def);
  }
  std::ifstream theirs(user / "taken" / "workflow.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(theirs), {}), "theirs");
  // Counts everything below "user", so that a file left in an unexpected place by one of the
  // refused names would be noticed.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::recursive_directory_iterator(data / "user")) ++entries;
  EXPECT_EQ(entries, 1u + 2u + 2u + 2u) << "workflows/, taken/ with its file, fine/ and taken-*/ with theirs";
  auto types = hub.types();
  // All seven were announced, including the five without a directory.
  EXPECT_EQ(std::count(types.begin(), types.end(), "workflow_installed"), 7);
  // The definition is checked before anything is stored; the caller gets the parser's message with
  // the manager's prefix.
  auto invalid = manager_->create("x", "{}");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "invalid workflow definition: parse error: missing field `version` at line 1 column 2");
}

TEST_F(WorkflowManagerTest, UninstallRemovesRowsJobAndOnlyItsOwnDirectory) {
  auto created = manager_->create("Mine", two_activities());
  ASSERT_TRUE(created);
  const auto dir = *db_.text("SELECT pakt_path FROM workflows WHERE id = ?1", created->id);
  // The job is tied to the workflow only through its name, "workflow-" and the id, so uninstalling
  // has to find it by that name.
  db_.exec("INSERT INTO cron_jobs (name, schedule) VALUES (?1, '* * * * *')", "workflow-" + created->id);
  db_.exec("INSERT INTO workflow_runs (id, workflow_id, trigger_type) VALUES ('r', ?1, 'manual')", created->id);
  // A row pointing outside the workflow folders, and one sharing another row's directory.
  const auto outside = std::filesystem::path(*config::data_dir()) / "precious";
  std::filesystem::create_directories(outside);
  install(two_activities(), "evil");
  db_.exec("UPDATE workflows SET pakt_path = ?1 WHERE id = 'evil'", outside.string());
  // Two more rows name the directory of "Mine", so it must stay until the last of the three is
  // gone.
  install(two_activities(), "twin");
  db_.exec("UPDATE workflows SET pakt_path = ?1 WHERE id = 'twin'", dir);
  install(two_activities(), "twin2");
  db_.exec("UPDATE workflows SET pakt_path = ?1 WHERE id = 'twin2'", dir);

  // The rows made by install() are all called "Digest", so this name can mean only the created
  // workflow. The others are removed by id.
  ASSERT_TRUE(manager_->uninstall("mine"));  // by name, any letter case
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM workflows WHERE id = '" + created->id + "'"), "0");
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM workflow_runs"), "0");
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM cron_jobs"), "0");
  EXPECT_TRUE(std::filesystem::exists(dir)) << "twin still names it";
  ASSERT_TRUE(manager_->uninstall("twin"));
  EXPECT_TRUE(std::filesystem::exists(dir));
  ASSERT_TRUE(manager_->uninstall("twin2"));
  // No row names the directory any longer, so this time it is deleted.
  EXPECT_FALSE(std::filesystem::exists(dir));
  ASSERT_TRUE(manager_->uninstall("evil"));
  // The row goes, but its directory stays even though no other row uses it, because it does not
  // lie in a workflow folder.
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_EQ(manager_->uninstall("evil").error(), "workflow 'evil' not found");
}

TEST_F(WorkflowManagerTest, InstallRedeemsTheCodeAndStoresTheWorkflowBeforeAnsweringIt) {
  // Plays the cloud: one path redeems the code and names the artifact, the other describes it, and
  // anything else is not found.
  test::FakeHttpServer cloud([](const test::RecordedRequest& r) {
    if (r.target == "/api/v1/codes/redeem") {
      return test::ScriptedResponse::text(
          200, R"({"status":"ok","artifact":{"id":"w9","name":"Weekly","type":"workflow","code":"c"}})",
          "application/json");
    }
    if (r.target == "/api/v1/skills/w9") {
      return test::ScriptedResponse::text(200, R"({"id":"w9","slug":"weekly","version":"1.0","manifest":"# W"})",
                                          "application/json");
    }
    return test::ScriptedResponse::text(404, "none");  // no package: the loose form
  });
  config::Config config;
  config.corvanet.api_url = cloud.base_url();
  // Needs a manager of its own, since the address of the fake cloud is part of the configuration
  // handed over at creation. It gets no event bus.
  auto manager = WorkflowManagerImpl::create(
      WorkflowManagerServices{config, db_.pool(), providers_, registry_, hub_, std::nullopt, std::nullopt});

  // The conditions are checked in a fixed order, first the identity and then the connection, each
  // with its own message.
  EXPECT_EQ(manager->install("WORK-AAAA-BBBB").error(), "no bot_id configured");
  std::ofstream(*config::data_dir() / "bot_id") << "0f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_EQ(manager->install("WORK-AAAA-BBBB").error(), "not connected to Corvanet");
  // Both refusals happened before the first request, so the code was not redeemed in vain and can
  // be used again below.
  EXPECT_TRUE(cloud.requests().empty());
  // A stored profile with a token is what counts as connected.
  ASSERT_TRUE(db::queries::create_auth_profile(db_.pool(), "c", "c", "corvanet", "tok", std::nullopt, std::nullopt, 0,
                                               "token", std::nullopt));
  auto installed = manager->install("WORK-AAAA-BBBB");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->id, "w9");
  // The code is kept with the workflow's row, and the row is there by the time install() returns.
  EXPECT_EQ(db_.value("SELECT code FROM workflows WHERE id = 'w9'"), "WORK-AAAA-BBBB");
  // The directory is named after the slug, not the display name, and lies in the application's own
  // folder, apart from the "user" folder that create() writes to.
  EXPECT_EQ(db_.value("SELECT pakt_path FROM workflows WHERE id = 'w9'"),
            (*config::data_dir() / "vexo" / "workflows" / "weekly").string());
  // The fixture's destructor waits only for its own manager, so this one has to be waited for
  // here.
  EXPECT_TRUE(manager->wait_until_idle(10s));
}

}  // namespace
}  // namespace vexo::server

/*
 * Runs the orchestrator with a real runner and database but with scripted models and tools. A
 * spawned sub-agent gets its own session and a task row that records its state; a decomposed
 * request first asks the model for a plan and then runs one sub-agent per node, passing results on
 * to dependent nodes. Replies are chosen from the content of each request, because sub-agents run
 * side by side and the order of their calls is not fixed. Tools that block hold a run at a known
 * point, and the tests poll for the state they expect.
 */
#include "agent/orchestration/orchestrator.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "agent/orchestration/agent_type.hpp"
#include "agent/runner_harness.hpp"
#include "db/queries/chats.hpp"
#include "db/queries/pending_tasks.hpp"

namespace vexo::agent::orchestration {
namespace {

using namespace std::chrono_literals;
using test_support::FakeTool;
using test_support::tool_call;

// A model that answers by what the conversation holds: the first user message picks the reply, and a
// conversation that has tool results gets the final text.
class RoutedProvider final : public ai::Provider {
 public:
  using Route = std::function<std::vector<ai::StreamEvent>(const ai::ChatRequest&)>;
  explicit RoutedProvider(Route route) : route_(std::move(route)) {}
  std::string_view id() const override { return "routed"; }
  bool handles_tools() const override { return false; }
  bool supports_tool_result_images() const override { return false; }
  std::expected<ai::StreamReceiver, ai::ProviderError> stream(const ai::ChatRequest& request,
                                                              std::stop_token) override {
    {
      std::lock_guard lock(mutex_);
      // Keeps a full copy, so tests can look at prompts and messages after the run has ended.
      requests_.push_back(request);
    }
    auto [sender, receiver] = ai::stream_channel();
    // The route runs outside the lock, so several sub-agents can be inside it at the same time. A
    // route that changes shared state has to guard it itself.
    for (auto& event : route_(request)) sender.send(std::move(event));
    return std::move(receiver);
  }
  // Returns a copy, because runs in the background may still be adding requests.
  std::vector<ai::ChatRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  Route route_;
  mutable std::mutex mutex_;
  std::vector<ai::ChatRequest> requests_;
};

std::vector<ai::StreamEvent> say(std::string text) {
  return {ai::StreamEvent::text_delta(std::move(text)), ai::StreamEvent::done()};
}

// This message stays the same through the tool rounds of a run, so it serves to tell which run a
// request belongs to. Without a user message the result is empty.
std::string first_user(const ai::ChatRequest& request) {
  for (const auto& m : request.messages)
    if (m.role == "user") return m.content;
  return {};
}

// Tells the rounds of a run apart: false on the first request, true once a tool has answered.
// Routes use it to call a tool once and then finish, instead of calling it forever.
bool has_tool_results(const ai::ChatRequest& request) {
  for (const auto& m : request.messages)
    if (m.role == "tool") return true;
  return false;
}

// Lets n callers through only once all n are inside at the same time (or fails them after a long wait).
class Meeting {
 public:
  explicit Meeting(int n) : n_(n) {}
  tools::ToolResult join() {
    std::unique_lock lock(mutex_);
    ++inside_;
    changed_.notify_all();
    // The wait gives up the mutex, which lets the others in. inside_ is not lowered again, so once
    // n callers have met, later ones pass at once. If the runs were serial, the first would time
    // out after 20 seconds and report "alone" rather than block the test for good.
    const bool met = changed_.wait_for(lock, 20s, [&] { return inside_ >= n_; });
    return met ? tools::ToolResult::ok("met") : tools::ToolResult::error("alone");
  }

 private:
  const int n_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int inside_ = 0;
};

// Polls the condition for up to the timeout.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look after the deadline, so a condition that became true during the final sleep still
  // counts.
  return condition();
}

// A failed query and a missing row both give nullopt, so callers cannot tell them apart.
std::optional<db::queries::PendingTask> row_of(const db::DbPool& db, const std::string& id) {
  auto row = db::queries::get_pending_task(db, id);
  return row ? *row : std::nullopt;
}

// Waits (generously) until the row reaches the status.
bool row_reaches(const db::DbPool& db, const std::string& id, std::string_view status) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto row = row_of(db, id);
    if (row && row->status == status) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class OrchestratorTest : public test_support::RunnerTest {
 protected:
  // Each call replaces runner_, which the new orchestrator shares. That lets a test start an
  // ordinary chat on the same runner. An empty provider list is allowed and makes every spawn fail
  // to start.
  std::shared_ptr<Orchestrator> make(std::vector<ai::ProviderPtr> providers) {
    runner_ = std::make_shared<Runner>(make_runner(std::move(providers)));
    return std::make_shared<Orchestrator>(OrchestratorServices{runner_, db_.pool(), nullptr, &clock_});
  }
  // Gives the newest stored message of a session, or an empty string when there is none or the
  // query fails.
  std::string last_text(const std::string& session_key) {
    auto messages = db::queries::recent_chat_messages(db_.pool(), session_key, 1);
    return messages && !messages->empty() ? messages->back().content : std::string();
  }
  std::shared_ptr<Runner> runner_;
};

TEST_F(OrchestratorTest, WaitingSpawnRunsToItsAnswerAndCompletesItsRow) {
  auto provider = std::make_shared<RoutedProvider>([](const ai::ChatRequest&) { return say("found it"); });
  auto orchestrator = make({provider});
  // The type is given in capitals on purpose: the prompts checked below show that it is matched
  // regardless of case.
  const auto result = orchestrator->spawn_subagent({.prompt = "look",
                                                    .description = "search",
                                                    .agent_type = "EXPLORE",
                                                    .parent_session_key = "chat-1",
                                                    .user_id = "u1",
                                                    .wait = true});
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->success);
  EXPECT_EQ(result->output, "found it");
  // Three characters of prefix and 36 of identifier.
  ASSERT_EQ(result->task_id.size(), 39u);
  EXPECT_TRUE(result->task_id.starts_with("sa-"));

  const auto row = row_of(db_.pool(), result->task_id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "completed");
  EXPECT_EQ(row->task_type, "subagent");
  EXPECT_EQ(row->lane, "subagent");
  EXPECT_EQ(row->attempts, 1);
  EXPECT_EQ(row->user_id, "u1");
  EXPECT_EQ(row->description, "search");
  // The key joins the parent session and the task id, so each sub-agent writes to a history of its
  // own and not into the parent's chat.
  EXPECT_EQ(row->session_key, "subagent:chat-1:" + result->task_id);
  EXPECT_EQ(row->system_prompt, subagent_system_prompt(AgentType::Explore));
  // The row holds the exact prompt, while the request is only searched for one phrase, so other
  // text in its system prompt does not matter.
  EXPECT_TRUE(provider->requests().at(0).system.find("You are an EXPLORATION agent.") != std::string::npos);
  EXPECT_EQ(last_text(row->session_key), "found it");
  EXPECT_TRUE(orchestrator->list_active().empty());
  const auto status = orchestrator->task_status_text(result->task_id);
  // The run has left the active list, so this text is built from the row. It has a Type line,
  // which the text for a running task lacks.
  EXPECT_EQ(*status, "Task: " + result->task_id + "\nType: subagent\nStatus: completed\nDescription: search");
  EXPECT_EQ(orchestrator->task_status_text("sa-none").error(), "Task 'sa-none' not found");
}

TEST_F(OrchestratorTest, SpawnOutcomesWithoutTextOrWithoutProvider) {
  auto silent = std::make_shared<RoutedProvider>(
      [](const ai::ChatRequest&) { return std::vector<ai::StreamEvent>{ai::StreamEvent::done()}; });
  // wait is left at its default here, and the call still returns the final output, so waiting is
  // the default.
  const auto empty = make({silent})->spawn_subagent({.prompt = "p", .parent_session_key = "c"});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->output, "Sub-agent completed (no text output).");
  EXPECT_TRUE(empty->success);

  // A sub-agent that cannot start is not an error of the call itself: the result holds a value
  // with success set to false and the reason in its error field.
  const auto refused = make({})->spawn_subagent({.prompt = "p", .parent_session_key = "c"});
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->success);
  EXPECT_EQ(refused->output, "");
  ASSERT_TRUE(refused->error);
  EXPECT_TRUE(refused->error->starts_with("Failed to start sub-agent: ")) << *refused->error;
  // The row exists although nothing ran, and it goes back to "pending" with the same error text
  // the caller received.
  const auto row = row_of(db_.pool(), refused->task_id);
  EXPECT_EQ(row->status, "pending");  // one attempt of three used
  EXPECT_EQ(row->attempts, 1);
  EXPECT_EQ(row->last_error, refused->error);
}

TEST_F(OrchestratorTest, BackgroundSpawnIsListedWhileItRunsAndCountsItsAttempt) {
  std::atomic<bool> release{false};
  std::atomic<int> entered{0};
  // Keeps the run inside its tool until the test sets release. The wait is limited to 30 seconds
  // by eventually(), so the tool thread cannot stay blocked for good.
  registry_->register_tool(std::make_shared<FakeTool>("hold", [&](const nlohmann::json&, std::stop_token) {
    ++entered;
    eventually([&] { return release.load(); });
    return tools::ToolResult::ok("held");
  }));
  auto provider = std::make_shared<RoutedProvider>([](const ai::ChatRequest& request) {
    if (has_tool_results(request)) return say("background done");
    return std::vector<ai::StreamEvent>{tool_call("h1", "hold"), ai::StreamEvent::done()};
  });
  auto orchestrator = make({provider});
  const auto result =
      orchestrator->spawn_subagent({.prompt = "p", .description = "bg", .parent_session_key = "c", .wait = false});
  ASSERT_TRUE(result);
  // A background spawn returns at once with a fixed text and no error. Success only means that it
  // was started; the real answer appears later in the row and the session.
  EXPECT_EQ(*result, (SubAgentResult{result->task_id, "Sub-agent spawned in background.", std::nullopt, true}));
  // With the tool entered the run cannot finish until release is set, so the list, the status text
  // and the row can be checked while it is running.
  ASSERT_TRUE(eventually([&] { return entered.load() == 1; }, 20s));
  EXPECT_EQ(orchestrator->list_active(), (std::vector<ActiveSubAgent>{{result->task_id, "bg", "running"}}));
  EXPECT_EQ(*orchestrator->task_status_text(result->task_id),
            "Task: " + result->task_id + "\nDescription: bg\nStatus: running");
  EXPECT_EQ(row_of(db_.pool(), result->task_id)->status, "running");
  release = true;
  ASSERT_TRUE(row_reaches(db_.pool(), result->task_id, "completed"));
  // Being started and being completed together count as one attempt.
  EXPECT_EQ(row_of(db_.pool(), result->task_id)->attempts, 1);
  // Polled instead of read once: a completed row does not prove that the entry has already left
  // the list.
  EXPECT_TRUE(eventually([&] { return orchestrator->list_active().empty(); }, 20s));
  EXPECT_EQ(last_text("subagent:c:" + result->task_id), "background done");
}

TEST_F(OrchestratorTest, CancelReachesTheBlockedToolAndTheRowStaysCancelled) {
  std::atomic<int> entered{0};
  std::atomic<int> stopped{0};
  registry_->register_tool(std::make_shared<FakeTool>("block", [&](const nlohmann::json&, std::stop_token stop) {
    ++entered;
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate is constantly false, so the wait ends either by a stop or after 30 seconds.
    // The check after it counts only real stops.
    cv.wait_for(lock, stop, 30s, [] { return false; });
    if (stop.stop_requested()) ++stopped;
    return tools::ToolResult::ok("unblocked");
  }));
  auto provider = std::make_shared<RoutedProvider>([](const ai::ChatRequest& request) {
    if (has_tool_results(request)) return say("should not be stored as done");
    return std::vector<ai::StreamEvent>{tool_call("b1", "block"), ai::StreamEvent::done()};
  });
  // Taken before the orchestrator exists, so a return to this number later means that the threads
  // of both runs have ended.
  const std::size_t threads_before = test_support::thread_count();
  auto orchestrator = make({provider});
  advance_clock_ = false;

  // Cancelled by id while in the background.
  const auto background = orchestrator->spawn_subagent({.prompt = "p", .parent_session_key = "c", .wait = false});
  ASSERT_TRUE(eventually([&] { return entered.load() == 1; }, 20s));
  EXPECT_TRUE(orchestrator->cancel_task(background->task_id));
  // The entry is gone as soon as cancel_task returns, even if the tool has not yet noticed the
  // stop; that is awaited separately on the next line.
  EXPECT_TRUE(orchestrator->list_active().empty());
  ASSERT_TRUE(eventually([&] { return stopped.load() == 1; }, 20s));

  // A waiting caller that stops waiting.
  std::stop_source caller;
  // The spawn below blocks this thread, so another one has to request the stop. It waits for the
  // second entry into the tool, which places the stop in the middle of the caller's wait.
  std::jthread stopper([&] {
    if (eventually([&] { return entered.load() == 2; }, 20s)) caller.request_stop();
  });
  const auto waited = orchestrator->spawn_subagent({.prompt = "p", .parent_session_key = "c"}, caller.get_token());
  ASSERT_TRUE(waited);
  // Giving up the wait also cancels the sub-agent. The caller finds this in the result's error
  // field, not as a failure of the call.
  EXPECT_EQ(waited->error, "Cancelled");
  ASSERT_TRUE(eventually([&] { return stopped.load() == 2; }, 20s));

  // Let the runs end before reading the rows: nothing they do afterwards may undo the cancel.
  EXPECT_TRUE(eventually([&] { return test_support::thread_count() <= threads_before; }));
  for (const auto& id : {background->task_id, waited->task_id}) {
    const auto row = row_of(db_.pool(), id);
    // A cancelled row keeps no error text; the word "Cancelled" goes only to the caller that was
    // waiting.
    EXPECT_EQ(row->status, "cancelled") << id;
    EXPECT_FALSE(row->last_error) << id;
  }
}

// The decomposition answer, then one answer per sub-task chosen by its prompt.
RoutedProvider::Route dag_route(
    std::string plan, std::function<std::vector<ai::StreamEvent>(const ai::ChatRequest&, const std::string&)> answer) {
  return [plan = std::move(plan), answer = std::move(answer)](const ai::ChatRequest& request) {
    const std::string user = first_user(request);
    // The opening words of the decomposition prompt mark the planning call; anything else is taken
    // for a sub-task. A sub-task prompt must therefore not begin with the same words.
    if (user.starts_with("Break this task")) return say(plan);
    return answer(request, user);
  };
}

TEST_F(OrchestratorTest, DiamondRunsTheFirstTwoTogetherAndHandsBothResultsToTheThird) {
  // Needs both first tasks inside the tool at once, which can only happen if they run in parallel.
  Meeting meeting(2);
  registry_->register_tool(
      std::make_shared<FakeTool>("meet", [&](const nlohmann::json&, std::stop_token) { return meeting.join(); }));
  // The third task lists its prerequisites as 2, 1, against their order in the plan. This shows
  // below that results are handed over in the order of depends_on.
  const std::string plan =
      R"([{"id":"1","description":"first","prompt":"P1"},{"id":"2","description":"second","prompt":"P2"},)"
      R"({"id":"3","description":"third","prompt":"P3","depends_on":["2","1"]}])";
  auto provider =
      std::make_shared<RoutedProvider>(dag_route(plan, [](const ai::ChatRequest& request, const std::string& user) {
        // Equality works because a task without prerequisites gets its prompt unchanged. The third
        // gets the earlier results in front of its own, so it is searched for by its ending.
        if (user == "P1" || user == "P2") {
          if (!has_tool_results(request))
            return std::vector<ai::StreamEvent>{tool_call("m", "meet"), ai::StreamEvent::done()};
          const bool met = request.messages.back().tool_results->dump().find("met") != std::string::npos;
          // Drops the "P" of the prompt: "P1" becomes "R1" if the two met and "alone 1" if they
          // did not, which would then show up in the third task's message.
          return say((met ? "R" : "alone ") + user.substr(1));
        }
        return say("R3");
      }));
  auto orchestrator = make({provider});
  const auto result = orchestrator->run_decomposed("build it", "", "chat-9");
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->success);
  EXPECT_FALSE(result->error);
  EXPECT_TRUE(result->task_id.starts_with("dag-"));
  // The output is built from the leaves only, the tasks nothing else depends on. The results of 1
  // and 2 reach the caller just through the third answer.
  EXPECT_EQ(result->output, "## third (Task 3)\n\nR3");

  std::string third_message;
  for (const auto& request : provider->requests())
    if (first_user(request).ends_with("P3")) third_message = first_user(request);
  EXPECT_EQ(third_message,
            "[Results from prerequisite tasks]\n\n--- Task \"second\" (completed) ---\nR2\n\n--- Task \"first\" "
            "(completed) ---\nR1\n\n---\n\nYour task:\n\nP3");

  const auto parent = row_of(db_.pool(), result->task_id);
  EXPECT_EQ(parent->status, "completed");
  EXPECT_EQ(parent->task_type, "dag");
  EXPECT_EQ(parent->description, "DAG orchestration");
  // The parent row carries the chat's own session key, while the nodes get sub-agent keys built
  // from the parent id and the node id.
  EXPECT_EQ(parent->session_key, "chat-9");
  for (const auto* node : {"1", "2", "3"}) {
    const std::string id = result->task_id + "-" + node;
    const auto row = row_of(db_.pool(), id);
    ASSERT_TRUE(row) << node;
    EXPECT_EQ(row->status, "completed") << node;
    EXPECT_EQ(row->attempts, 1) << node;
    EXPECT_EQ(row->session_key, "subagent:chat-9:" + id);
  }
}

TEST_F(OrchestratorTest, AFailedPrerequisiteLeavesItsDependantUnstarted) {
  const std::string plan =
      R"([{"id":"1","description":"a","prompt":"P1"},{"id":"2","description":"b","prompt":"P2","depends_on":["1"]},)"
      R"({"id":"3","description":"c","prompt":"P3"}])";
  auto provider = std::make_shared<RoutedProvider>(dag_route(plan, [](const ai::ChatRequest&, const std::string& user) {
    if (user == "P1") return std::vector<ai::StreamEvent>{ai::StreamEvent::error_event("exploded")};
    return say("ok " + user);
  }));
  // A stream error is retried by the runner; time jumps over its pauses.
  auto orchestrator = make({provider});
  // run_decomposed blocks this thread while the retries sleep on the manual clock, so a second
  // thread has to move time. It jumps to the front deadline: with a sleeper due in 5 seconds it
  // advances by 5 seconds. A deadline already reached is skipped, since its sleeper only has to
  // wake up.
  std::jthread clock_mover([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      const auto sleepers = clock_.sleeper_deadlines();
      if (!sleepers.empty() && sleepers.front() > clock_.steady_now())
        clock_.advance(sleepers.front() - clock_.steady_now());
      std::this_thread::sleep_for(2ms);
    }
  });
  const auto result = orchestrator->run_decomposed("t", "", "c");
  clock_mover.request_stop();
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->success);
  // The call itself succeeds and returns what could be done; the failure is in success and error.
  EXPECT_EQ(result->error, "One or more sub-tasks failed");
  EXPECT_TRUE(result->output.find("## a (Task 1) \u2014 FAILED") == std::string::npos);  // 1 is no leaf
  // Task 3 does not depend on the failed one, so it still runs and its answer is kept.
  EXPECT_TRUE(result->output.find("## c (Task 3)\n\nok P3") != std::string::npos) << result->output;
  // A node gets its row only when it is started, so a node skipped because of a failed
  // prerequisite leaves no trace in the table.
  EXPECT_FALSE(row_of(db_.pool(), result->task_id + "-2"));
  const auto parent = row_of(db_.pool(), result->task_id);
  // Like a single sub-agent that fails, the parent goes back to "pending" with the error recorded.
  EXPECT_EQ(parent->status, "pending");
  EXPECT_EQ(parent->last_error, "One or more sub-tasks failed");
}

TEST_F(OrchestratorTest, PrerequisiteResultsAreCutAfter4000BytesOnACharacterBoundary) {
  const std::string exact(4000, 'a');
  const std::string over = std::string(3999, 'b') + "\u00e9";  // 4,001 bytes, the last character split by the cut
  const std::string plan = R"([{"id":"1","description":"x","prompt":"P1"},{"id":"2","description":"y","prompt":"P2"},)"
                           R"({"id":"3","description":"z","prompt":"P3","depends_on":["1","2"]}])";
  auto provider =
      std::make_shared<RoutedProvider>(dag_route(plan, [&](const ai::ChatRequest&, const std::string& user) {
        if (user == "P1") return say(exact);
        if (user == "P2") return say(over);
        return say("done");
      }));
  auto orchestrator = make({provider});
  ASSERT_TRUE(orchestrator->run_decomposed("t", "", "c"));
  std::string third;
  for (const auto& request : provider->requests())
    if (first_user(request).ends_with("P3")) third = first_user(request);
  // The line breaks on both sides make this an exact match: 4000 bytes pass whole and without a
  // marker.
  EXPECT_NE(third.find("\n" + exact + "\n"), std::string::npos);
  // A cut at 4000 would fall inside the two-byte last character, so it moves back to 3999 and
  // drops the character entirely.
  EXPECT_NE(third.find("\n" + std::string(3999, 'b') + "...(truncated)\n"), std::string::npos);
}

TEST_F(OrchestratorTest, DecompositionErrorsWriteNothingAndOneTaskRunsAsASpawn) {
  {
    // Task 7 does not exist. The plan needs a second task to be treated as a graph, since a plan
    // of one runs as a plain spawn.
    auto provider = std::make_shared<RoutedProvider>(dag_route(
        R"([{"id":"1","description":"a","prompt":"P1","depends_on":["7"]},{"id":"2","description":"b","prompt":"P2"}])",
        [](const ai::ChatRequest&, const std::string&) { return say("x"); }));
    const auto result = make({provider})->run_decomposed("t", "", "c");
    // The dependencies are checked before any task starts, so the refused plan leaves no pending
    // row behind.
    EXPECT_EQ(result.error(), "Task '1' depends on '7' which does not exist");
    EXPECT_TRUE(db::queries::list_pending_tasks(db_.pool(), "pending")->empty());
  }
  {
    auto provider = std::make_shared<RoutedProvider>(
        dag_route(R"([{"id":"1","description":"only","prompt":"P1","agent_type":"plan"}])",
                  [](const ai::ChatRequest&, const std::string&) { return say("single"); }));
    const auto result = make({provider})->run_decomposed("t", "u", "c");
    ASSERT_TRUE(result);
    // The "sa-" id and the bare output without a "##" heading show that no graph was made around
    // the single task. Its agent type still applies.
    EXPECT_TRUE(result->task_id.starts_with("sa-"));
    EXPECT_EQ(result->output, "single");
    EXPECT_EQ(row_of(db_.pool(), result->task_id)->system_prompt, subagent_system_prompt(AgentType::Plan));
  }
}

TEST_F(OrchestratorTest, TwoPermitsServeFourBackgroundSubAgentsAndAChat) {
  // One hardware thread gives 2 permits, and with the probe off the number stays there. Set before
  // make(), which builds the runner.
  concurrency_ = std::make_shared<ConcurrencyController>(
      ConcurrencyOptions{.hardware_threads = 1, .probe = {}, .clock = &clock_, .run_probe = false});
  ASSERT_EQ(concurrency_->effective(), 2u);
  // Four runs can only meet inside the tool with 2 model permits if a run does not keep its permit
  // while its tool is working.
  Meeting meeting(4);
  registry_->register_tool(
      std::make_shared<FakeTool>("meet", [&](const nlohmann::json&, std::stop_token) { return meeting.join(); }));
  auto provider = std::make_shared<RoutedProvider>([](const ai::ChatRequest& request) {
    if (first_user(request) == "chat") return say("chat answer");
    if (has_tool_results(request)) return say("sub done");
    return std::vector<ai::StreamEvent>{tool_call("m", "meet"), ai::StreamEvent::done()};
  });
  auto orchestrator = make({provider});
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i)
    ids.push_back(orchestrator->spawn_subagent({.prompt = "sub", .parent_session_key = "c", .wait = false})->task_id);
  // An ordinary chat on the same runner, started while the sub-agents are under way. It competes
  // with them for the two permits and still has to reach its done event.
  auto chat = runner_->run(request("chat", "chat-session"));
  ASSERT_TRUE(chat);
  const auto events = drain(*chat);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, ai::StreamEventKind::Done);
  for (const auto& id : ids) {
    // The background runs are awaited one by one through their rows. The stored answer is read
    // only after the row is completed, when it must already be in the session.
    EXPECT_TRUE(row_reaches(db_.pool(), id, "completed")) << id;
    EXPECT_EQ(last_text("subagent:c:" + id), "sub done");
  }
}

}  // namespace
}  // namespace vexo::agent::orchestration

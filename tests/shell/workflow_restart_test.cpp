// Workflow runs cut off by a killed process: the next start of the program marks them cancelled and
// keeps what they had recorded, and new runs work.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/provider_list.hpp"
#include "db/pool.hpp"
#include "db/queries/workflows.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "server/workflows/workflow_manager.hpp"
#include "shell/server_thread.hpp"
#include "support/free_port.hpp"
#include "support/temp_dir.hpp"

namespace vexo::shell {
namespace {

using namespace std::chrono_literals;
namespace proc = platform::process;

// Does two jobs: its presence turns the helper test on, and its value is the data directory that
// both processes share. In an ordinary run of the test binary it is unset, so the helper skips
// itself.
constexpr const char* kRestartHelperEnv = "VEXO_WORKFLOW_RESTART_HELPER";
// The intents are also the provider's cue: RestartProvider answers a request whose first message
// is exactly "first" and holds back all others. Changing that intent would leave both runs stuck
// in activity a.
constexpr const char* kRestartDefinition =
    R"({"version":"1","id":"wf","name":"Digest","activities":[{"id":"a","intent":"first"},)"
    R"({"id":"b","intent":"second"}]})";

// Answers the first activity at once; the second one's request is counted in a file and never answered.
class RestartProvider final : public ai::Provider {
 public:
  explicit RestartProvider(std::filesystem::path marker) : marker_(std::move(marker)) {}
  std::string_view id() const override { return "restart"; }
  bool handles_tools() const override { return false; }
  bool supports_tool_result_images() const override { return false; }
  std::expected<ai::StreamReceiver, ai::ProviderError> stream(const ai::ChatRequest& request,
                                                              std::stop_token) override {
    auto [sender, receiver] = ai::stream_channel();
    if (request.messages.at(0).content == "first") {
      // Both events are already in the channel when the receiver is returned, so activity a can
      // finish without a further thread.
      sender.send(ai::StreamEvent::text_delta("one"));
      sender.send(ai::StreamEvent::done());
      return std::move(receiver);
    }
    // The temporary stream closes at the end of the statement, so the byte is in the file before
    // the request is held. Append mode makes the file size the count of waiting runs: two runs
    // leave "xx", 2 bytes.
    std::ofstream(marker_, std::ios::app) << "x";
    held_.push_back(std::move(sender));  // held open until the process is killed
    return std::move(receiver);
  }

 private:
  std::filesystem::path marker_;
  std::vector<ai::StreamSender> held_;
};

std::filesystem::path restart_db(const std::filesystem::path& data) { return data / "data" / "vexo.db"; }

proc::Command restart_command(std::string program, std::vector<std::string> args, const std::filesystem::path& data,
                              std::vector<std::string> extra_env) {
  proc::Command command;
  command.program = std::move(program);
  command.args = std::move(args);
  command.cwd = data;
  auto env = platform::env::snapshot();
  // Dropped before the new entry is added, because an environment list can hold one name twice and
  // getenv returns the first match, which would be the inherited folder.
  std::erase_if(env, [](const std::string& entry) { return entry.starts_with("XDG_CONFIG_HOME="); });
  env.push_back("VEXO_DATA_DIR=" + data.string());
  // Start-up registers the browser host under the configuration folder: never the user's.
  env.push_back("XDG_CONFIG_HOME=" + (data / "xdg-config").string());
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  command.env = std::move(env);
  // With the output discarded there is no pipe that the test would have to drain while the child
  // runs.
  command.stdout_mode = proc::Stdio::Null;
  command.stderr_mode = proc::Stdio::Null;
  return command;
}

// Used on both sides of the restart: the helper passes a provider that stalls, the test's last
// part one that answers. The list holds that provider alone, so no run can reach another one.
std::shared_ptr<server::WorkflowManagerImpl> restart_manager(const db::DbPool& pool, ai::ProviderPtr provider) {
  auto providers = std::make_shared<agent::ProviderList>();
  providers->replace({std::move(provider)});
  return server::WorkflowManagerImpl::create(server::WorkflowManagerServices{
      config::Config{}, pool, providers, std::make_shared<tools::ToolRegistry>(tools::ToolPolicy::defaults()),
      std::make_shared<server::ClientHub>(), std::nullopt, std::nullopt});
}

std::string restart_value(const db::DbPool& pool, const std::string& sql) {
  auto conn = db::get_conn(pool);
  auto stmt = conn->get().prepare(sql);
  if (!stmt || stmt->step() != db::Step::Row) return "<none>";
  return stmt->column_optional_text(0).value_or("NULL");
}

// Started by the test below as a separate process: two runs wait in their second activity until killed.
TEST(WorkflowRestartHelper, RunsUntilKilled) {
  const auto data = platform::env::var(kRestartHelperEnv);
  if (!data) GTEST_SKIP() << "runs only as the helper process of the restart test";
  auto pool = db::open_database(restart_db(*data).string());
  ASSERT_TRUE(pool);
  ASSERT_TRUE(db::queries::create_workflow(*pool, "wf", std::nullopt, "Digest", "1.0", kRestartDefinition, std::nullopt,
                                           std::nullopt));
  auto manager = restart_manager(*pool, std::make_shared<RestartProvider>(std::filesystem::path(*data) / "held"));
  // Both calls have to return while their runs are still going, since neither run ever ends. The
  // first takes the stored definition by its id, the second brings its own and is recorded under
  // "role:r1".
  ASSERT_TRUE(manager->run("wf", nlohmann::json::object(), "manual", tools::Origin::User));
  ASSERT_TRUE(manager->run_inline(kRestartDefinition, nlohmann::json::object(), "schedule", "r1", std::nullopt,
                                  tools::Origin::System));
  // Keeps the pool and the manager alive while the runs wait. The limit outlasts the test's 30 s
  // of polling, yet ends a helper whose parent has died.
  std::this_thread::sleep_for(120s);  // killed long before
}

TEST(WorkflowRestart, KilledRunsAreMarkedCancelledAtTheNextStart) {
  test::TempDir dir;
  const auto data = dir.path();
  std::filesystem::create_directories(data / "data");
  {
    auto pool = db::open_database(restart_db(data).string());  // migrated before the helper opens it
    ASSERT_TRUE(pool);
  }
  // Starts this same test binary again, filtered down to the helper test. The runs need a process
  // of their own, because killing it must not end the test.
  auto helper = proc::Process::spawn(restart_command(std::filesystem::read_symlink("/proc/self/exe").string(),
                                                     {"--gtest_filter=WorkflowRestartHelper.RunsUntilKilled"}, data,
                                                     {std::string(kRestartHelperEnv) + "=" + data.string()}));
  ASSERT_TRUE(helper) << helper.error().message();
  const auto held = data / "held";
  // Polls for up to 600 × 50 ms = 30 s.
  for (int i = 0; i < 600; ++i) {
    std::error_code ec;
    // Until the first run writes its byte the file is missing, and file_size then returns the
    // largest unsigned value, which also passes ">= 2". The check of ec keeps that from ending the
    // loop early.
    if (std::filesystem::file_size(held, ec) >= 2 && !ec) break;
    std::this_thread::sleep_for(50ms);
  }
  std::error_code ec;
  ASSERT_EQ(std::filesystem::file_size(held, ec), 2u) << "both runs reached their second activity";
  helper->kill();

  const std::uint16_t port = test::free_port();
  ASSERT_NE(port, 0);
  // The real program opens the data directory the helper left behind; the checks below rest on
  // what its start-up does to the unfinished runs.
  auto program = proc::Process::spawn(
      restart_command(VEXO_EXECUTABLE, {}, data, {"VEXO_PORT=" + std::to_string(port), "VEXO_HEADLESS=1"}));
  ASSERT_TRUE(program) << program.error().message();
  // Up to 240 tries with 250 ms between them, about 60 s of pauses.
  ASSERT_TRUE(wait_for_server(ReadinessWait{.port = port, .attempts = 240, .pause = 250ms}));
  // The program has to be gone before the database is read, so the rows below are its final state.
  program->signal_group(SIGTERM);
  ASSERT_TRUE(program->wait(30s));

  auto pool = db::open_database(restart_db(data).string());
  ASSERT_TRUE(pool);
  // The inner ORDER BY puts "role:r1" before "wf", and the closing 1 says that completed_at is
  // set. A null error would make the whole joined text null, and group_concat would leave that run
  // out.
  EXPECT_EQ(restart_value(*pool,
                          "SELECT group_concat(workflow_id || ':' || status || ':' || error || ':' || "
                          "(completed_at IS NOT NULL), ',') FROM (SELECT * FROM workflow_runs ORDER BY workflow_id)"),
            "role:r1:cancelled:server restart:1,wf:cancelled:server restart:1");
  // One row for each run: the finished first activity is kept, and the interrupted b has no row.
  // The two texts are equal, so their order doesn't matter.
  EXPECT_EQ(
      restart_value(*pool, "SELECT group_concat(activity_id || ':' || status, ',') FROM workflow_activity_results"),
      "a:completed,a:completed");
  EXPECT_EQ(restart_value(*pool, "SELECT group_concat(content, '|') FROM chat_messages WHERE chat_id = 'role:r1:web'"),
            "**Automation started** — Digest (schedule)");

  class InstantProvider final : public ai::Provider {
   public:
    std::string_view id() const override { return "instant"; }
    bool handles_tools() const override { return false; }
    bool supports_tool_result_images() const override { return false; }
    std::expected<ai::StreamReceiver, ai::ProviderError> stream(const ai::ChatRequest&, std::stop_token) override {
      auto [sender, receiver] = ai::stream_channel();
      sender.send(ai::StreamEvent::text_delta("ok"));
      sender.send(ai::StreamEvent::done());
      return std::move(receiver);
    }
  };
  // Reuses the "wf" workflow that the helper stored, showing that its cancelled run doesn't block
  // a new one.
  auto manager = restart_manager(*pool, std::make_shared<InstantProvider>());
  auto run_id = manager->run("wf", nlohmann::json::object(), "manual", tools::Origin::User);
  ASSERT_TRUE(run_id) << run_id.error();
  ASSERT_TRUE(manager->wait_until_idle(10s));
  // Selected by run id, because the cancelled run has the same workflow_id.
  EXPECT_EQ(restart_value(*pool, "SELECT status FROM workflow_runs WHERE id = '" + *run_id + "'"), "completed");
}

}  // namespace
}  // namespace vexo::shell

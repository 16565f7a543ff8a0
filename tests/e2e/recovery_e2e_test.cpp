// Unfinished sub-agent work across hard kills of the real program: a recovered task runs again at start-up,
// survives a kill mid-run, completes after the next start without counting an attempt, and is then left alone.
// A broken full-text index of the memories is rebuilt by the next start, once the server listens.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "db/pool.hpp"
#include "db/queries/chats.hpp"
#include "db/queries/pending_tasks.hpp"
#include "db/queries/run.hpp"
#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"

namespace vexo::test::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPrompt = "recover-marker-5e1c: list the open invoices";
constexpr const char* kSessionKey = "subagent:chat-e2e:sa-recover";
constexpr const char* kSystem = "You are a focused sub-agent working on a specific task.";

std::optional<db::queries::PendingTask> recovery_row(const RunningApp& app) {
  auto pool = db::open_database((app.data_dir() / "data" / "vexo.db").string());
  if (!pool) return std::nullopt;
  auto row = db::queries::get_pending_task(*pool, "sa-recover");
  return row && *row ? std::optional(**row) : std::nullopt;
}

TEST(RecoveryEndToEndTest, AKilledRunIsTakenUpAgainAndCompletedOnce) {
  StreamGate gate;
  CompletionScript script;
  script.prompt_marker = "recover-marker-5e1c";
  script.answer_deltas = {"Three invoices are open."};
  script.hold = &gate;
  FakeCompletions model(script);
  RunningApp app(ProviderProfile{
      .provider = "deepseek", .api_key = "sk-e2e-recover", .model = "deepseek-chat", .base_url = model.base_url()});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();

  // The row a killed process leaves behind: started once, a minute old, no lane.
  app.terminate();
  {
    auto pool = db::open_database((app.data_dir() / "data" / "vexo.db").string());
    ASSERT_TRUE(pool);
    const auto created =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() -
        60;
    ASSERT_TRUE(db::queries::execute(
        *pool,
        "INSERT INTO pending_tasks (id, task_type, status, session_key, prompt, system_prompt, lane, attempts, "
        "created_at, started_at) VALUES ('sa-recover', 'subagent', 'running', ?1, ?2, ?3, NULL, 1, ?4, ?4)",
        kSessionKey, kPrompt, kSystem, created));
  }

  // 1. Start-up runs it again: the model sees the sub-agent's prompt; the answer is held back.
  ASSERT_TRUE(app.restart()) << app.error() << "\n" << app.output_tail();
  ASSERT_TRUE(gate.wait_until_held(30000ms)) << app.output_tail();
  const auto first = model.chat_requests();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["messages"][0]["role"], "system");
  EXPECT_NE(first[0]["messages"][0]["content"].get<std::string>().find(kSystem), std::string::npos);
  EXPECT_NE(first[0].dump().find(kPrompt), std::string::npos);

  // 2. Killed mid-run.
  app.kill_now();
  gate.release();
  EXPECT_EQ(recovery_row(app)->status, "running");

  // 3. The next start runs it to its end, still on its first attempt.
  ASSERT_TRUE(app.restart()) << app.error() << "\n" << app.output_tail();
  std::optional<db::queries::PendingTask> row;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    row = recovery_row(app);
    if (row && row->status == "completed") break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "completed") << app.output_tail();
  EXPECT_EQ(row->attempts, 1);
  {
    auto pool = db::open_database((app.data_dir() / "data" / "vexo.db").string());
    ASSERT_TRUE(pool);
    auto newest = db::queries::recent_chat_messages(*pool, kSessionKey, 1);
    ASSERT_TRUE(newest && !newest->empty());
    EXPECT_EQ(newest->back().role, "assistant");
    EXPECT_TRUE(newest->back().content.starts_with("Three invoices are open.")) << newest->back().content;
  }
  const std::size_t asked = model.chat_requests().size();
  EXPECT_EQ(asked, 2u);

  // 4. A third start has nothing to take up (recovery ends before the server accepts connections).
  ASSERT_TRUE(app.restart()) << app.error() << "\n" << app.output_tail();
  EXPECT_EQ(model.chat_requests().size(), asked);
  EXPECT_EQ(recovery_row(app)->status, "completed");
}

TEST(RecoveryEndToEndTest, TheNextStartRebuildsAMissingMemoryIndex) {
  RunningApp app(std::nullopt);
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  app.terminate();
  const auto database = (app.data_dir() / "data" / "vexo.db").string();
  {
    auto pool = db::open_database(database);
    ASSERT_TRUE(pool);
    ASSERT_TRUE(db::queries::execute(*pool, "DROP TABLE memories_fts"));
  }

  ASSERT_TRUE(app.restart()) << app.error() << "\n" << app.output_tail();
  auto pool = db::open_database(database);
  ASSERT_TRUE(pool);
  const auto index_exists = [&pool] {
    const auto found =
        db::queries::query_optional(*pool, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'memories_fts'",
                                    [](const db::Statement& row) { return row.column_int64(0); });
    return found && found->has_value();
  };
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!index_exists() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(index_exists()) << app.output_tail();

  // The rebuilt index follows new memories again.
  ASSERT_TRUE(db::queries::execute(
      *pool, "INSERT INTO memories (key, value, tags, user_id) VALUES ('pet', 'a grey heron visits', '', 'u1')"));
  const auto hits =
      db::queries::query_optional(*pool, "SELECT COUNT(*) FROM memories_fts WHERE memories_fts MATCH 'heron'",
                                  [](const db::Statement& row) { return row.column_int64(0); });
  ASSERT_TRUE(hits && hits->has_value());
  EXPECT_EQ(**hits, 1);
}

}  // namespace
}  // namespace vexo::test::e2e

// The agent tool's search across sessions at its bound: 100 sessions of 500 messages each (about 200 bytes,
// mixed case, some accented), none of which matches, so every message is read and case-folded.
#include <benchmark/benchmark.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "db/pool.hpp"
#include "support/temp_dir.hpp"
#include "tools/bot/bot_tool.hpp"

namespace {

// The recursive queries count 0 to 99 and 0 to 499, and the join of chats with the second gives
// 100 * 500 = 50,000 messages. Even numbers are from the user, odd ones from the assistant. The
// random blob adds 32 hex digits that differ from row to row.
constexpr const char* kFill =
    "WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 99) "
    "INSERT INTO sessions (id, name, scope, scope_id, created_at, updated_at) "
    "SELECT 'session-' || n, NULL, 'user', 'session-' || n, 1000 + n, 1000 + n FROM s;"
    "INSERT INTO chats (id, title) SELECT 'chat-' || id, id FROM sessions;"
    "WITH RECURSIVE m(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM m WHERE n < 499) "
    "INSERT INTO chat_messages (id, chat_id, role, content, created_at) "
    "SELECT c.id || '-' || m.n, c.id, CASE m.n % 2 WHEN 0 THEN 'user' ELSE 'assistant' END, "
    "'Message ' || m.n || ' about the Quarterly Report, the Déjà Vu meeting and ' || "
    "'the deployment schedule for next week; please review the attached Numbers and reply by Friday. ' || "
    "hex(randomblob(16)), m.n FROM chats c, m;";

// The tool is set only when the database opened and the fill succeeded, so its presence tells that
// the store is ready. Members are destroyed in reverse order: the directory is declared first and
// so outlives the pool and the tool.
struct SessionStore {
  SessionStore() {
    auto opened = vexo::db::open_database((dir.path() / "vexo.db").string());
    if (!opened) return;
    pool = *opened;
    auto conn = vexo::db::get_conn(*pool);
    if (conn && conn->get().exec(kFill)) tool.emplace(*pool, std::make_shared<vexo::tools::bot::OrchestratorCell>());
  }
  vexo::test::TempDir dir;
  std::optional<vexo::db::DbPool> pool;
  std::optional<vexo::tools::bot::BotTool> tool;
};

void BM_SessionQueryNoMatch(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles the
  // iteration count; the store is filled once, outside the timed loop.
  static SessionStore store;
  if (!store.tool) {
    state.SkipWithError("could not fill the session store");
    return;
  }
  const nlohmann::json input = {{"action", "query"}, {"query", "no such phrase anywhere"}};
  vexo::tools::ToolContext context;
  context.session_id = "session-0";
  for (auto _ : state) {
    auto result = store.tool->execute(context, input, {});
    // Searching backwards from position 0 tests only the start of the text. A different answer
    // would mean that something matched or the query failed.
    if (result.content.rfind("No messages found matching", 0) != 0) state.SkipWithError(result.content.c_str());
    benchmark::DoNotOptimize(result);
  }
  // Counts messages rather than queries; the factors must follow the row counts in kFill.
  state.SetItemsProcessed(state.iterations() * 100 * 500);
}
BENCHMARK(BM_SessionQueryNoMatch)->Unit(benchmark::kMillisecond);

}  // namespace

// The agent's event, message and loop tools through the built executable: one chat whose model schedules,
// lists, runs and reads back tasks, notifies its owner and stores a notification, and asks the loop tool while
// no comms plugin is active. Each effect is read back where the product keeps it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "db/pool.hpp"
#include "db/queries/run.hpp"
#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "e2e/ui_socket.hpp"
#include "platform/env.hpp"
#include "support/temp_dir.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// The first column of the first row as text ("NULL" for NULL, "<none>" without a row).
std::string db_value(const db::DbPool& pool, std::string_view sql) {
  auto conn = db::get_conn(pool);
  if (!conn) return conn.error().message();
  auto stmt = conn->get().prepare(sql);
  if (!stmt) return "<error: " + stmt.error() + ">";
  auto step = stmt->step();
  if (!step || *step == db::Step::Done) return "<none>";
  return stmt->column_optional_text(0).value_or("NULL");
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ControlToolsEndToEndTest, EventMessageAndLoopCallsLeaveTheirEffects) {
  // notify-send stands in as a script that records its arguments, one call per line, fields split by \x1f.
  TempDir bin;
  const auto recorded = bin.path() / "notify-send.calls";
  bin.write("notify-send", "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\037' \"$a\"; done; printf '\\n'; } >> '" +
                               recorded.string() + "'\n");
  std::filesystem::permissions(bin.path() / "notify-send", std::filesystem::perms::owner_all);

  const std::string session = "e2e-control";
  CompletionScript script;
  script.prompt_marker = "marker-control";
  // No tool three times in a row: the agent's loop detector would step in.
  script.tool_calls = {
      {"c1", "event", {{"action", "create"}, {"name", "nightly"}, {"cron", "0 0 2 * * *"}, {"command", "true"}}},
      {"c2",
       "event",
       {{"action", "create"}, {"name", "soon"}, {"at", "in 10 minutes"}, {"task_type", "agent"}, {"prompt", "Remind"}}},
      {"c3", "message", {{"action", "notify"}, {"text", "Build finished"}}},
      {"c4", "event", {{"action", "create"}, {"name", "hi"}, {"cron", "0 0 3 * * *"}, {"command", "echo hi"}}},
      {"c5", "event", {{"action", "list"}}},
      {"c6", "message", {{"resource", "notify"}, {"action", "send"}, {"title", "Build"}, {"text", "<b>Done</b>"}}},
      {"c7", "event", {{"action", "run"}, {"name", "hi"}}},
      {"c8", "event", {{"action", "history"}, {"name", "hi"}}},
      {"c9", "loop", {{"resource", "channel"}, {"action", "send"}, {"channel_id", "ch-1"}, {"text", "Update"}}},
  };
  script.answer_deltas = {"All done."};
  FakeCompletions model(script);
  const std::string path = platform::env::var("PATH").value_or("/usr/bin:/bin");
  RunningApp app(
      ProviderProfile{
          .provider = "deepseek", .api_key = "sk-e2e-control", .model = "deepseek-chat", .base_url = model.base_url()},
      {"PATH=" + bin.path().string() + ":" + path});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  const std::string token = app.access_token("user-control");

  UiSocket ui(app.ws_url());
  ASSERT_TRUE(ui.ok()) << ui.error();
  ASSERT_TRUE(ui.sign_in(token));
  ASSERT_TRUE(ui.send("chat", {{"session_id", session}, {"prompt", "Set things up marker-control"}}));
  ASSERT_TRUE(ui.read_until_event("chat_complete", session, 120s)) << ui.describe() << app.output_tail();

  std::vector<Json> results;
  for (const auto& frame : ui.session_frames(session)) {
    if (frame.value("type", "") == "tool_result") results.push_back(frame["data"]);
  }
  ASSERT_EQ(results.size(), script.tool_calls.size()) << ui.describe() << app.output_tail();
  const auto result_text = [&](std::size_t i) { return results[i]["result"].get<std::string>(); };
  EXPECT_TRUE(result_text(0).starts_with("Created scheduled task 'nightly' (id=")) << result_text(0);
  EXPECT_TRUE(result_text(1).starts_with("Created scheduled task 'soon' (id=")) << result_text(1);
  EXPECT_TRUE(result_text(1).ends_with(" (agent)")) << result_text(1);
  EXPECT_EQ(result_text(2), "Notified owner: Build finished");
  EXPECT_TRUE(result_text(4).starts_with("3 scheduled tasks:\n")) << result_text(4);
  EXPECT_EQ(result_text(5), "Notification sent: <b>Done</b>");
  EXPECT_EQ(result_text(6), "Task 'hi' executed successfully:\nhi\n");
  EXPECT_EQ(result_text(7), "History for 'hi':\n- [OK] hi\n");
  EXPECT_EQ(result_text(8), "Not connected to Corvanet. The comm plugin is not active.");
  EXPECT_EQ(results[8]["is_error"], true);

  auto pool = db::open_database((app.data_dir() / "data" / "vexo.db").string());
  ASSERT_TRUE(pool);
  EXPECT_EQ(db_value(*pool,
                     "SELECT group_concat(name || '|' || task_type || '|' || enabled, ',') FROM (SELECT * "
                     "FROM cron_jobs ORDER BY id)"),
            "nightly|bash|1,soon|agent|1,hi|bash|1");
  // The one-shot form: second minute hour day month * year.
  const std::string soon = db_value(*pool, "SELECT schedule FROM cron_jobs WHERE name = 'soon'");
  EXPECT_EQ(std::count(soon.begin(), soon.end(), ' '), 6) << soon;
  EXPECT_NE(soon.find(" * "), std::string::npos) << soon;
  EXPECT_EQ(db_value(*pool,
                     "SELECT h.success || '|' || h.output || '|' || (h.finished_at IS NOT NULL) || '|' || "
                     "j.run_count FROM cron_history h JOIN cron_jobs j ON j.id = h.job_id WHERE j.name = 'hi'"),
            "1|hi\n|1|1");

  // The companion chat shows the owner's message.
  const auto companion = app.api_get("/chats/companion", token);
  ASSERT_TRUE(companion);
  ASSERT_EQ(companion->head.status, 200) << companion->body;
  const Json messages = Json::parse(companion->body)["messages"];
  ASSERT_FALSE(messages.empty()) << companion->body;
  EXPECT_EQ(messages.back()["content"], "Build finished");
  EXPECT_EQ(messages.back()["role"], "assistant");

  // The notification belongs to the local user and is listed for them.
  const std::string owner = db_value(*pool, "SELECT user_id FROM notifications");
  const auto listed = app.api_get("/notifications", app.access_token(owner));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->head.status, 200) << listed->body;
  EXPECT_NE(listed->body.find("\"title\":\"Build\""), std::string::npos) << listed->body;

  // Both toasts reached notify-send with the texts after "--" and the body's markup escaped.
  const std::string calls = read_file(recorded);
  EXPECT_NE(calls.find("--app-name=Vexo\x1f--\x1fVexo\x1f"
                       "Build finished\x1f\n"),
            std::string::npos)
      << calls;
  EXPECT_NE(calls.find("--\x1f"
                       "Build\x1f&lt;b&gt;Done&lt;/b&gt;\x1f\n"),
            std::string::npos)
      << calls;
}

}  // namespace
}  // namespace vexo::test::e2e

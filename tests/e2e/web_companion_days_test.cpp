// The companion chat by day in a real browser: the sidebar lists the days the server counts for the companion
// chat (a message sent from the page today, two earlier days already stored), and an earlier day opens alone
// with exactly the messages the server files under it.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "db/queries/run.hpp"
#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "e2e/web_flow.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;

constexpr const char* kCompanionEmail = "ada@example.com";
constexpr const char* kCompanionPassword = "correct horse 1!";
constexpr const char* kCompanionEarlierDay = "2025-11-03";

struct CompanionDayMessage {
  const char* id;
  const char* role;
  const char* content;
  std::int64_t created_at;
  const char* day;
};

// Two earlier days of the companion chat, as the runner would have filed them.
constexpr CompanionDayMessage kCompanionEarlier[] = {
    {"day-msg-1", "user", "What did we plan on the third?", 1762164000, kCompanionEarlierDay},
    {"day-msg-2", "assistant", "We planned the **garden**.", 1762164060, kCompanionEarlierDay},
    {"day-msg-3", "assistant", "An older note.", 1761645600, "2025-10-28"},
};

Json companion_get_json(const RunningApp& app, const std::string& path, const std::string& token) {
  const auto answer = app.api_get(path, token);
  if (!answer || answer->head.status != 200) return Json();
  return Json::parse(answer->body, nullptr, false);
}

TEST(WebUiCompanionDaysTest, DayListAndOneDayOpenAlone) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  CompletionScript script;
  script.prompt_marker = "marker-companion";
  script.answer_deltas = {"Companion reply for today."};
  FakeCompletions model(script);
  RunningApp app(
      ProviderProfile{.api_key = "sk-web-0123456789", .model = "deepseek-chat", .base_url = model.base_url()});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  ASSERT_EQ(finish_first_run(app, kCompanionEmail, kCompanionPassword), "");
  const auto login = app.api_send("POST", "/auth/login",
                                  Json{{"email", kCompanionEmail}, {"password", kCompanionPassword}}.dump(), {});
  ASSERT_TRUE(login.has_value());
  const std::string token = Json::parse(login->body)["token"];
  const Json companion = companion_get_json(app, "/chats/companion", token);
  ASSERT_TRUE(companion.contains("chat")) << companion.dump();
  const std::string companion_id = companion["chat"]["id"];
  {
    auto pool = db::open_database((app.data_dir() / "data" / "vexo.db").string());
    ASSERT_TRUE(pool);
    for (const auto& m : kCompanionEarlier) {
      ASSERT_TRUE(db::queries::execute(*pool,
                                       "INSERT INTO chat_messages (id, chat_id, role, content, created_at, day_marker) "
                                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                                       std::string(m.id), companion_id, std::string(m.role), std::string(m.content),
                                       m.created_at, std::string(m.day)));
    }
  }

  const Json report = run_web_flow(
      "companion_days", app, {kCompanionEmail, kCompanionPassword, kCompanionEarlierDay, "We planned the garden."});
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << app.output_tail();
  EXPECT_EQ(report["pageErrors"], Json::array());
  EXPECT_EQ(report["companion"], companion_id);

  // The list is the server's: its days newest first, each with its count, today's run among them.
  const Json days = companion_get_json(app, "/chats/days", token)["days"];
  ASSERT_EQ(days.size(), 3u) << days.dump();
  EXPECT_EQ(days[1], (Json{{"day", kCompanionEarlierDay}, {"messageCount", 2}}));
  EXPECT_EQ(days[2], (Json{{"day", "2025-10-28"}, {"messageCount", 1}}));
  std::vector<std::string> expected_labels;
  for (const auto& day : days) {
    const int count = day["messageCount"];
    expected_labels.push_back(day["day"].get<std::string>() + " " + std::to_string(count) +
                              (count == 1 ? " message" : " messages"));
  }
  EXPECT_EQ(report["days"], Json(expected_labels));

  // The earlier day alone: exactly its messages, in the server's order, rendered (no Markdown left).
  const Json history =
      companion_get_json(app, std::string("/chats/history/") + kCompanionEarlierDay, token)["messages"];
  ASSERT_EQ(history.size(), 2u) << history.dump();
  EXPECT_EQ(report["dayView"], (Json::array({{{"role", "You"}, {"text", "What did we plan on the third?"}},
                                             {{"role", "Assistant"}, {"text", "We planned the garden."}}})));
  EXPECT_EQ(report["dayMarkedCurrent"], true);

  // Back to the whole chat: the earlier days and today's exchange together.
  std::vector<std::string> whole;
  for (const auto& m : report["wholeChat"]) whole.push_back(m["text"]);
  EXPECT_EQ(whole,
            (std::vector<std::string>{"An older note.", "What did we plan on the third?", "We planned the garden.",
                                      "Good morning marker-companion", "Companion reply for today."}));
}

}  // namespace
}  // namespace vexo::test::e2e

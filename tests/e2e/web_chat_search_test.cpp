// Search on the chat page in a real browser, over chats and messages stored beforehand: the sidebar's field
// filters the whole chat list by title (its second page included) and Ctrl+K reaches it; "Find in this chat"
// asks the server's message search for the open chat only, with "%" and "_" as its wildcards, and marks,
// highlights and steps through what it found.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "e2e/running_app.hpp"
#include "e2e/web_flow.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;

constexpr const char* kSearchChat = "chat-trip";

// 61 chats, newest first: the trip chat, 59 fillers, and (alone on the list's second page) the budget chat.
// The trip chat holds four messages for the search within a chat.
std::string chat_search_seed() {
  std::string sql =
      "INSERT INTO chats (id, title, created_at, updated_at) VALUES ('chat-budget', 'Quarterly budget review', "
      "1000, 1000), ('chat-trip', 'Trip notes', 9000, 9000);";
  for (int i = 1; i <= 59; ++i) {
    const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
    sql += "INSERT INTO chats (id, title, created_at, updated_at) VALUES ('chat-filler-" + number + "', 'Filler chat " +
           number + "', " + std::to_string(2000 + i) + ", " + std::to_string(2000 + i) + ");";
  }
  sql +=
      "INSERT INTO chat_messages (id, chat_id, role, content, created_at) VALUES "
      "('trip-1', 'chat-trip', 'user', 'Tell me about the alpha plan', 8001),"
      "('trip-2', 'chat-trip', 'assistant', 'The **alpha** plan starts in May.', 8002),"
      "('trip-3', 'chat-trip', 'user', 'And the beta plan?', 8003),"
      "('trip-4', 'chat-trip', 'assistant', 'Beta follows alpha by a week; see also ALPHA-2.', 8004),"
      "('other-1', 'chat-filler-01', 'user', 'An alpha in another chat', 8005);";
  return sql;
}

std::vector<std::string> chat_search_strings(const Json& values) {
  std::vector<std::string> out;
  for (const auto& value : values) out.push_back(value.is_string() ? value.get<std::string>() : value.dump());
  return out;
}

TEST(WebUiChatSearchTest, TheSidebarFiltersAllChatsAndFindSearchesTheOpenChat) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  RunningApp app(std::nullopt);
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  ASSERT_EQ(finish_first_run(app, kWebEmail, kWebPassword), "");
  (void)app.terminate();
  {
    auto pool = db::open_database((app.data_dir() / "data" / "vexo.db").string());
    ASSERT_TRUE(pool) << pool.error().message();
    auto conn = pool->get();
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE((*conn)->exec(chat_search_seed()));
  }
  ASSERT_TRUE(app.restart()) << app.error() << "\n" << app.output_tail();

  const Json report = run_web_flow("chat_search", app, {kWebEmail, kWebPassword, kSearchChat});
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << app.output_tail();
  EXPECT_EQ(report["pageErrors"], Json::array());

  // The filter found the chat on the second page, which the page loaded for it; case does not matter.
  EXPECT_EQ(report["firstPage"], 50);
  EXPECT_EQ(chat_search_strings(report["budget"]), (std::vector<std::string>{"Quarterly budget review"}));
  std::vector<std::string> fillers;
  for (int i = 1; i <= 9; ++i) fillers.push_back("Filler chat 0" + std::to_string(10 - i));
  EXPECT_EQ(chat_search_strings(report["fillers"]), fillers);
  EXPECT_EQ(report["none"], Json::array());
  const auto offsets = report["listOffsets"].get<std::vector<int>>();
  EXPECT_NE(std::find(offsets.begin(), offsets.end(), 50), offsets.end()) << report["listOffsets"];
  EXPECT_EQ(report["ctrlK"], "chat-search");

  // Find: "_" stands for one character and matches regardless of case; the matches are the messages of the
  // open chat only, in the thread's order, and the highlighted text is what matched.
  EXPECT_EQ(report["findFocused"], "find-in-chat");
  const Json& one = report["wildcardOne"];
  EXPECT_EQ(one["count"], "1 of 3");
  EXPECT_EQ(one["current"], "trip-1");
  EXPECT_EQ(chat_search_strings(one["marked"]), (std::vector<std::string>{"trip-1", "trip-2", "trip-4"}));
  EXPECT_EQ(chat_search_strings(one["highlightedCurrent"]), (std::vector<std::string>{"alpha"}));
  EXPECT_EQ(chat_search_strings(one["highlighted"]), (std::vector<std::string>{"alpha", "alpha", "ALPHA"}));
  EXPECT_EQ(report["next"]["count"], "2 of 3");
  EXPECT_EQ(report["next"]["current"], "trip-2");
  EXPECT_EQ(report["wrapped"]["count"], "3 of 3");
  EXPECT_EQ(report["wrapped"]["current"], "trip-4");
  // "%" spans words, across the bold text's boundary in the drawn reply.
  EXPECT_EQ(report["wildcardMany"]["count"], "1 of 1");
  EXPECT_EQ(report["wildcardMany"]["current"], "trip-2");
  EXPECT_EQ(chat_search_strings(report["wildcardMany"]["highlightedCurrent"]),
            (std::vector<std::string>{"starts in May"}));
  EXPECT_EQ(report["literal"]["current"], "trip-3");
  EXPECT_EQ(report["nothing"]["count"], "No matches");
  EXPECT_EQ(report["nothing"]["marked"], Json::array());
  EXPECT_EQ(report["marksAfterClose"], 0);

  // Every search named the open chat and sent the text as typed.
  std::vector<std::string> searched;
  for (const auto& query : report["searches"]) {
    EXPECT_EQ(query.value("chat_id", ""), kSearchChat) << query.dump();
    searched.push_back(query.value("q", ""));
  }
  EXPECT_EQ(searched, (std::vector<std::string>{"al_ha", "start%May", "beta plan", "gamma"}));
  // And the server's answer for the first one is what the page marked.
  const auto direct = app.api_get("/chats/search?chat_id=chat-trip&q=al_ha", app.access_token("web-user"));
  ASSERT_TRUE(direct && direct->head.status == 200);
  std::vector<std::string> ids;
  const Json found = Json::parse(direct->body);
  for (const auto& message : found["messages"]) ids.push_back(message["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"trip-4", "trip-2", "trip-1"}));
}

}  // namespace
}  // namespace vexo::test::e2e

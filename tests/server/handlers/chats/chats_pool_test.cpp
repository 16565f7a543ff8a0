// Every chat route while the pool has no connection to give: errors where the route must fail, the
// degraded answer where it must not.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <iterator>
#include <vector>

#include "server/handlers/chats/chats.hpp"
#include "server/handlers/chats/chats_companion.hpp"
#include "server/handlers/chats/chats_fixture.hpp"
#include "server/handlers/chats/chats_messages.hpp"
#include "server/handlers/chats/chats_search.hpp"

namespace vexo::server::handlers::chats {
namespace {

using test::json_body;

TEST(ChatsPool, RoutesWithoutAConnection) {
  test::ChatsDb db;
  ASSERT_TRUE(db.ok());
  db.chat("c");
  db.message({.id = "m", .chat_id = "c", .content = "x"});
  // A second pool of one connection on the migrated file, with that connection held by the test.
  db::PoolSettings settings;
  settings.max_size = 1;
  settings.connection_timeout = std::chrono::seconds(2);  // opening the pool must not time out on a loaded machine
  auto small = db::DbPool::create(db.value("SELECT file FROM pragma_database_list WHERE name = 'main'"), settings);
  ASSERT_TRUE(small) << small.error();
  auto held = db::get_conn(*small);
  ASSERT_TRUE(held);

  constexpr std::string_view kNoConnection =
      R"({"error":"database error: failed to get connection: timed out waiting for connection)";
  struct Case {
    std::string name;
    std::function<middleware::Answer(const db::DbPool&)> call;
    int status;
    std::string_view body_prefix;
  };
  const Case cases[] = {
      {"list chats", [](auto& p) { return list_chats(p, ""); }, 500, kNoConnection},
      {"create", [](auto& p) { return create_chat(p, json_body("{}")); }, 500, kNoConnection},
      {"get", [](auto& p) { return get_chat(p, "c"); }, 500, kNoConnection},
      {"rename", [](auto& p) { return update_chat(p, "c", json_body(R"({"title":"t"})")); }, 500, kNoConnection},
      {"rename without a title takes no connection", [](auto& p) { return update_chat(p, "c", json_body("{}")); }, 200,
       R"({"success":true})"},
      {"delete", [](auto& p) { return delete_chat(p, "c"); }, 500, kNoConnection},
      {"list messages", [](auto& p) { return list_messages(p, "c"); }, 500, kNoConnection},
      {"send", [](auto& p) { return send_message(p, json_body(R"({"chatId":"c","content":"x"})")); }, 500,
       kNoConnection},
      {"send validation comes first", [](auto& p) { return send_message(p, json_body("{}")); }, 500,
       R"({"error":"validation error: chatId required"})"},
      {"edit", [](auto& p) { return edit_message(p, "m", json_body(R"({"content":"y"})")); }, 500, kNoConnection},
      {"companion", [](auto& p) { return companion_chat(p, ""); }, 500, kNoConnection},
      {"days", [](auto& p) { return list_days(p, ""); }, 500, kNoConnection},
      {"history", [](auto& p) { return history_for_day(p, "2024-01-01"); }, 500, kNoConnection},
      {"search", [](auto& p) { return search_messages(p, "chat_id=c"); }, 500, kNoConnection},
      {"tool output answers the not-found form", [](auto& p) { return tool_output(p, "c", "k"); }, 200,
       R"({"isError":false,"output":""})"},
  };
  // Each failing route waits out the pool's time-out; the routes wait side by side.
  std::vector<std::future<middleware::Answer>> answers;
  for (const auto& c : cases) answers.push_back(std::async(std::launch::async, c.call, std::cref(*small)));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const auto answer = answers[i].get();
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_TRUE(answer.body.starts_with(c.body_prefix)) << c.name << ": " << answer.body;
  }
  held = std::unexpected(common::AppError::not_found());  // give the connection back
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM chat_messages"), 1);
  EXPECT_EQ(db.text("SELECT title FROM chats"), "t");
}

}  // namespace
}  // namespace vexo::server::handlers::chats

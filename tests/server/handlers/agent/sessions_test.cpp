// The agent session and channel routes on a migrated database.
#include "server/handlers/agent/sessions.hpp"

#include <gtest/gtest.h>

#include "server/handlers/providers/provider_fixture.hpp"

namespace vexo::server::handlers::agent {
namespace {

using Json = nlohmann::json;
using test::body_json;
using test::ids_of;
using test::json_body;
using test::MessageRow;
using test::ProviderState;

// Adds a global session. An empty optional is stored as NULL, which the tests need to tell apart
// from an empty string.
void sessions_insert(const ProviderState& app, const std::string& id, std::optional<std::string> name,
                     std::optional<std::string> scope_id, std::int64_t updated_at) {
  app.exec(
      "INSERT INTO sessions (id, name, scope, scope_id, created_at, updated_at) VALUES (?1, ?2, 'global', ?3, 1, ?4)",
      id, name, scope_id, updated_at);
}

TEST(SessionsTest, ListPagesNewestFirstAndRefusesBadQueries) {
  ProviderState app;
  // The update times run from 10 for s1 to 50 for s5, so newest first means s5 down to s1.
  for (int i = 1; i <= 5; ++i) sessions_insert(app, "s" + std::to_string(i), std::nullopt, std::nullopt, i * 10);
  struct Case {
    std::string_view query;
    std::vector<std::string> ids;
  };
  // With limit=2&offset=2 the two newest, s5 and s4, are skipped and s3 and s2 returned. A
  // negative limit means no limit, and an unknown key is ignored.
  const Case cases[] = {
      {"", {"s5", "s4", "s3", "s2", "s1"}},
      {"limit=2&offset=2", {"s3", "s2"}},
      {"limit=-1", {"s5", "s4", "s3", "s2", "s1"}},
      {"other=1&limit=1", {"s5"}},
  };
  for (const auto& c : cases) {
    const auto answer = list_sessions(app.state(), c.query);
    ASSERT_EQ(answer.status, 200) << c.query;
    const Json body = body_json(answer);
    EXPECT_EQ(body.size(), 1u);
    EXPECT_EQ(ids_of(body["sessions"]), c.ids) << c.query;
  }
  // A value that is no number, a key given twice and an empty value are each refused, not replaced
  // by a default.
  for (const std::string_view bad : {"limit=x", "limit=1&limit=2", "offset="}) {
    EXPECT_EQ(list_sessions(app.state(), bad).status, 400) << bad;
  }
  const Json first = body_json(list_sessions(app.state(), "limit=1"))["sessions"][0];
  EXPECT_EQ(first.size(), 25u);
  EXPECT_EQ(first["name"], nullptr);
  EXPECT_EQ(first["summary"], nullptr);
  EXPECT_EQ(first["tokenCount"], 0);  // the column default, not NULL
}

// The chat is the session's name if that is not empty, else its scope_id if that is not NULL, else
// the session's own id. So s-empty-name reads chat "C", s-empty-scope reads the chat with the
// empty id, and bare reads "bare".
TEST(SessionsTest, MessagesFollowTheChatIdRule) {
  ProviderState app;
  // The chats come first because a message can only be stored for a chat that exists.
  for (const char* chat : {"named", "C", "", "bare"}) app.chat(chat);
  sessions_insert(app, "s-named", std::string("named"), std::string("C"), 1);
  sessions_insert(app, "s-empty-name", std::string(""), std::string("C"), 2);
  sessions_insert(app, "s-empty-scope", std::nullopt, std::string(""), 3);
  sessions_insert(app, "bare", std::nullopt, std::nullopt, 4);
  app.message({.id = "m-named", .chat_id = "named", .content = "a"});
  // Inserted before m-c1 but expected after it, so messages are ordered by created_at and not by
  // insertion. This relies on the fixture's default time being earlier than 2000.
  app.message({.id = "m-c2", .chat_id = "C", .content = "c", .created_at = 2000});
  app.message({.id = "m-c1", .chat_id = "C", .content = "b"});
  app.message({.id = "m-empty", .chat_id = "", .content = "e"});
  app.message({.id = "m-bare", .chat_id = "bare", .content = "d"});
  struct Case {
    const char* session;
    std::vector<std::string> ids;
  };
  const Case cases[] = {{"s-named", {"m-named"}},
                        {"s-empty-name", {"m-c1", "m-c2"}},
                        {"s-empty-scope", {"m-empty"}},
                        {"bare", {"m-bare"}}};
  for (const auto& c : cases) {
    EXPECT_EQ(ids_of(body_json(session_messages(app.state(), c.session))["messages"]), c.ids) << c.session;
  }
  EXPECT_EQ(delete_session(app.state(), "s-named").body, R"({"success":true})");
  // Deleting a session that does not exist also answers success, so a repeated delete is harmless.
  EXPECT_EQ(delete_session(app.state(), "never").body, R"({"success":true})");
  const auto gone = session_messages(app.state(), "s-named");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, R"({"error":"not found"})");
  // Deleting the session leaves the messages of its chat in place.
  EXPECT_EQ(app.count("SELECT COUNT(*) FROM chat_messages WHERE chat_id = 'named'"), 1);
}

TEST(SessionsTest, ChannelSendStoresUserMessagesInOneSession) {
  ProviderState app;
  // A channel that has no session yet lists no messages instead of answering 404.
  EXPECT_EQ(channel_messages(app.state(), "C").body, R"({"messages":[]})");
  const auto without_chat = channel_send(app.state(), "C", json_body(R"({"content":"hi"})"));
  EXPECT_EQ(without_chat.status, 500);  // no chat with the channel's id: the message cannot be stored
  // The session is made before the message is stored and remains when that fails.
  EXPECT_EQ(app.count("SELECT COUNT(*) FROM sessions WHERE scope = 'channel'"), 1);

  app.chat("C");
  // Remembered to show that the sends below reuse the session left by the failed one instead of
  // making another.
  const std::string session_id = *app.text("SELECT id FROM sessions WHERE scope = 'channel'");
  // An empty string is accepted as content. Only a missing value or one that is not a string is
  // refused, as the loop at the end shows.
  const Json first = body_json(channel_send(app.state(), "C", json_body(R"({"content":""})")));
  EXPECT_EQ(first["content"], "");
  EXPECT_EQ(first["chatId"], "C");
  EXPECT_EQ(first["role"], "user");
  for (const char* key : {"dayMarker", "toolCalls", "toolResults", "tokenEstimate", "metadata"}) {
    EXPECT_EQ(first[key], nullptr) << key;
  }
  channel_send(app.state(), "C", json_body(R"({"content":"again"})"));
  EXPECT_EQ(app.count("SELECT COUNT(*) FROM sessions WHERE scope = 'channel'"), 1);
  EXPECT_EQ(app.text("SELECT id FROM sessions WHERE scope = 'channel'"), session_id);
  // Two messages for three sends, so the failed one left nothing behind.
  EXPECT_EQ(body_json(channel_messages(app.state(), "C"))["messages"].size(), 2u);

  // In the array, "content" is an element and not a key, so that body counts as having no content.
  for (const char* bad : {R"({"content":5})", "{}", R"(["content"])", R"({"content":null})"}) {
    const auto answer = channel_send(app.state(), "C", json_body(bad));
    EXPECT_EQ(answer.status, 500) << bad;
    EXPECT_EQ(answer.body, R"({"error":"validation error: content required"})") << bad;
  }
}

}  // namespace
}  // namespace vexo::server::handlers::agent

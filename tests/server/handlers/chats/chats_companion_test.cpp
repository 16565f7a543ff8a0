// The companion chat, its day list and its day history on a migrated database.
#include "server/handlers/chats/chats_companion.hpp"

#include <gtest/gtest.h>

#include "server/handlers/chats/chats_fixture.hpp"

namespace vexo::server::handlers::chats {
namespace {

using test::body_json;
using test::ChatsDb;
using test::ids_of;
using test::MessageRow;

TEST(ChatsCompanion, FirstRequestCreatesTheChatOnceAndDayRoutesNeverDo) {
  ChatsDb db;
  // These two calls must come before companion_chat, which inserts the row. Without a chat they
  // answer with empty lists, and the count of 0 shows that they created nothing.
  EXPECT_EQ(list_days(db.pool(), "").body, R"({"days":[]})");
  EXPECT_EQ(history_for_day(db.pool(), "2024-01-01").body, R"({"messages":[]})");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM chats"), 0);

  const auto first = companion_chat(db.pool(), "");
  ASSERT_EQ(first.status, 200) << first.body;
  const auto body = body_json(first);
  EXPECT_EQ(body["chat"]["title"], "Companion");
  EXPECT_EQ(body["chat"]["userId"], "companion-default");
  // The id differs from run to run, so only its length is checked.
  EXPECT_EQ(body["chat"]["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(body["messages"], nlohmann::json::array());
  EXPECT_EQ(body["totalMessages"], 0);

  // A time that no current clock would give, so a second request that rewrote the row would be
  // noticed.
  db.exec("UPDATE chats SET updated_at = 5");
  // The userId in the query selects no other chat: the same row comes back and the count stays at
  // 1.
  const auto again = body_json(companion_chat(db.pool(), "userId=someone"));
  EXPECT_EQ(again["chat"]["id"], body["chat"]["id"]);
  EXPECT_EQ(again["chat"]["updatedAt"], 5) << "a found row is left untouched";
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM chats"), 1);
}

TEST(ChatsCompanion, RecentMessagesByLimitWithTheFullCount) {
  ChatsDb db;
  db.chat("comp", "Companion", 100, "companion-default");
  db.chat("other");
  // Integer division gives two neighbours the same time: m22 and m23 both get 1011, and m24 is
  // alone at 1012. Odd numbers get a day marker and even ones do not, so the expected lists also
  // show that unmarked messages are included.
  for (int i = 0; i < 25; ++i) {
    // Pairs share a second: storage order breaks the tie. Half of them carry no day marker.
    db.message({.id = "m" + std::to_string(i),
                .chat_id = "comp",
                .content = "x",
                .created_at = 1000 + i / 2,
                .day_marker = i % 2 ? std::optional<std::string>("2024-03-01") : std::nullopt});
  }
  // Newer than every message of the companion chat: if the chat filter were lost, it would end
  // each list that is not empty and raise the total to 26.
  db.message({.id = "foreign", .chat_id = "other", .content = "x", .created_at = 5000});
  struct Case {
    std::string_view query;
    std::vector<std::string> ids;
  };
  // Without a limit the newest 20 are given, oldest first. That cut falls inside a pair, as m4 and
  // m5 share 1002, so storage order decides that m5 stays. This route ignores an unreadable
  // offset, which list_days refuses. With limit=0 the list is empty, yet the total is still 25.
  const Case cases[] = {
      {"", {"m5",  "m6",  "m7",  "m8",  "m9",  "m10", "m11", "m12", "m13", "m14",
            "m15", "m16", "m17", "m18", "m19", "m20", "m21", "m22", "m23", "m24"}},
      {"limit=3", {"m22", "m23", "m24"}},
      {"limit=3&offset=abc", {"m22", "m23", "m24"}},
      {"limit=0", {}},
  };
  for (const auto& c : cases) {
    const auto answer = companion_chat(db.pool(), c.query);
    ASSERT_EQ(answer.status, 200) << c.query << " " << answer.body;
    const auto body = body_json(answer);
    EXPECT_EQ(ids_of(body["messages"]), c.ids) << c.query;
    EXPECT_EQ(body["totalMessages"], 25) << c.query;
    EXPECT_EQ(body["chat"]["id"], "comp");
  }
  // A negative limit means no limit, so all 25 messages come back rather than the default 20.
  EXPECT_EQ(body_json(companion_chat(db.pool(), "limit=-1"))["messages"].size(), 25u);
}

TEST(ChatsCompanion, RepliesAreListedPrepared) {
  ChatsDb db;
  db.chat("comp", "Companion", 100, "companion-default");
  // The day marker lets history_for_day find the same row, so one message can be checked through
  // both routes. The empty content means that no text block is expected, only the block for the
  // call.
  db.message({.id = "a",
              .chat_id = "comp",
              .role = "assistant",
              .content = "",
              .created_at = 1,
              .day_marker = "2024-03-01",
              .tool_calls = R"([{"id":"k","name":"n","input":{}}])"});
  const std::string prepared =
      R"({"contentBlocks":[{"toolCallIndex":0,"type":"tool"}],"toolCalls":[{"id":"k","input":"{}","name":"n","status":"complete"}]})";
  // The metadata is compared as a string, because the answer carries the prepared JSON as text and
  // not as a nested object.
  EXPECT_EQ(body_json(companion_chat(db.pool(), ""))["messages"][0]["metadata"], prepared);
  EXPECT_EQ(body_json(history_for_day(db.pool(), "2024-03-01"))["messages"][0]["metadata"], prepared);
}

TEST(ChatsCompanion, QueriesThatCannotBeReadAreRefused) {
  ChatsDb db;
  struct Case {
    std::string_view query;
    std::string_view body;
  };
  // A limit that is present but empty is an error of its own and does not fall back to the
  // default. A repeated key is refused even though each value could be read alone.
  const Case companion_cases[] = {
      {"limit=ten", "Failed to deserialize query string: invalid digit found in string"},
      {"limit=1&limit=2", "Failed to deserialize query string: duplicate field `limit`"},
      {"limit=", "Failed to deserialize query string: cannot parse integer from empty string"},
  };
  for (const auto& c : companion_cases) {
    const auto answer = companion_chat(db.pool(), c.query);
    EXPECT_EQ(answer.status, 400) << c.query;
    EXPECT_EQ(answer.body, c.body) << c.query;
  }
  const Case day_cases[] = {
      {"offset=x", "Failed to deserialize query string: invalid digit found in string"},
      {"offset=1&offset=1", "Failed to deserialize query string: duplicate field `offset`"},
  };
  for (const auto& c : day_cases) {
    const auto answer = list_days(db.pool(), c.query);
    EXPECT_EQ(answer.status, 400) << c.query;
    EXPECT_EQ(answer.body, c.body) << c.query;
  }
  // companion_chat creates the chat on its first readable request, so a count of 0 proves that the
  // query is checked before anything is inserted.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM chats"), 0);
}

TEST(ChatsCompanion, DaysAreCountedNewestFirstAndPaged) {
  ChatsDb db;
  db.chat("comp", "Companion", 100, "companion-default");
  db.chat("other");
  const struct {
    const char* day;
    // The days are stored in neither rising nor falling order, so the expected order can only come
    // from sorting.
    int count;
  } days[] = {{"2024-01-09", 2}, {"2024-01-10", 3}, {"2023-12-31", 1}};
  // Runs on across the days so that each message gets its own id, m0 to m5.
  int n = 0;
  for (const auto& d : days) {
    for (int i = 0; i < d.count; ++i) {
      // The first message of a day is from the user and the rest from the assistant, and both
      // roles count. All keep the fixture's default time, so the day order must come from the
      // marker and not from created_at.
      db.message({.id = "m" + std::to_string(n++),
                  .chat_id = "comp",
                  .role = i ? "assistant" : "user",
                  .content = "x",
                  .day_marker = d.day});
    }
  }
  // A message without a marker belongs to no day and adds no entry.
  db.message({.id = "unmarked", .chat_id = "comp", .content = "x"});
  // Its day is later than all the others, so it would head the list if other chats were counted.
  db.message({.id = "foreign", .chat_id = "other", .content = "x", .day_marker = "2025-01-01"});
  struct Case {
    std::string_view query;
    std::string_view body;
  };
  // Paging works on days, not on messages. A negative offset acts as 0 and a negative limit as
  // none: limit=-1 with offset=2 skips the two newest days and gives the rest. An offset equal to
  // the number of days gives an empty list, not an error.
  const Case cases[] = {
      {"", R"({"days":[{"day":"2024-01-10","messageCount":3},{"day":"2024-01-09","messageCount":2},)"
           R"({"day":"2023-12-31","messageCount":1}]})"},
      {"limit=1&offset=1", R"({"days":[{"day":"2024-01-09","messageCount":2}]})"},
      {"offset=-4&limit=1", R"({"days":[{"day":"2024-01-10","messageCount":3}]})"},
      {"limit=-1&offset=2", R"({"days":[{"day":"2023-12-31","messageCount":1}]})"},
      {"offset=3", R"({"days":[]})"},
  };
  for (const auto& c : cases) {
    const auto answer = list_days(db.pool(), c.query);
    EXPECT_EQ(answer.status, 200) << c.query;
    EXPECT_EQ(answer.body, c.body) << c.query;
  }
}

TEST(ChatsCompanion, HistoryOfADayMatchesTheMarkerExactly) {
  ChatsDb db;
  db.chat("comp", "Companion", 100, "companion-default");
  db.chat("other");
  // Stored before "a" but later in time, so the expected order a, b, c needs sorting by time. "b"
  // and "c" share time 20 and keep their storage order.
  db.message({.id = "b", .chat_id = "comp", .content = "x", .created_at = 20, .day_marker = "2024-02-05"});
  db.message({.id = "a", .chat_id = "comp", .content = "x", .created_at = 10, .day_marker = "2024-02-05"});
  db.message({.id = "c", .chat_id = "comp", .content = "x", .created_at = 20, .day_marker = "2024-02-05"});
  db.message({.id = "next", .chat_id = "comp", .content = "x", .created_at = 30, .day_marker = "2024-02-06"});
  db.message({.id = "foreign", .chat_id = "other", .content = "x", .day_marker = "2024-02-05"});
  struct Case {
    std::string_view day;
    std::vector<std::string> ids;
  };
  // The day is compared as plain text, without parsing or a format check. "2024-2-5" is therefore
  // not the same day as "2024-02-05", and a text that is no date, even one with quotes in it,
  // matches nothing and still answers 200 with an empty list.
  const Case cases[] = {
      {"2024-02-05", {"a", "b", "c"}},
      {"2024-02-06", {"next"}},
      {"2024-2-5", {}},
      {"today", {}},
      {"2024-02-05' OR '1'='1", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    const auto answer = history_for_day(db.pool(), c.day);
    ASSERT_EQ(answer.status, 200) << c.day;
    EXPECT_EQ(ids_of(body_json(answer)["messages"]), c.ids) << c.day;
  }
}

}  // namespace
}  // namespace vexo::server::handlers::chats

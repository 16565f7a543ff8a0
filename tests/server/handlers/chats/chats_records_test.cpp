// The chat records routes on a migrated database: paging, creation titles, reading, renaming, deleting.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "server/handlers/chats/chats.hpp"
#include "server/handlers/chats/chats_fixture.hpp"

namespace vexo::server::handlers::chats {
namespace {

using test::body_json;
using test::ChatsDb;
using test::ids_of;
using test::json_body;
using test::MessageRow;

// Accepts only the lower-case text form of a version 4 UUID. The third group must start with 4 and
// the fourth with 8, 9, a or b, which hold the version and variant bits. An id with upper-case hex
// digits or without hyphens fails.
bool records_is_uuid_v4(const std::string& id) {
  // Static, so the pattern is compiled on the first call and reused by the later ones.
  static const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return std::regex_match(id, form);
}

// Chats come latest update first, and limit and offset cut the page out of that order. The total
// ignores the page, so it stays 3 even where the page is empty.
TEST(ChatsRecords, ListPagesByLatestUpdateAndCountsAllChats) {
  ChatsDb db;
  db.chat("c1", "one", 100);
  db.chat("c2", "two", 200);
  db.chat("c3", "three", 300);
  struct Case {
    std::string_view query;
    std::vector<std::string> ids;
  };
  // A negative limit means no limit: limit=-1&offset=1 skips c3 and gives both others. A negative
  // offset counts as 0. %2B2 decodes to "+2" and reads as 2. Unknown keys such as page and userId
  // neither fail nor filter.
  const Case cases[] = {
      {"", {"c3", "c2", "c1"}},
      {"limit=2", {"c3", "c2"}},
      {"offset=1&limit=1", {"c2"}},
      {"offset=3", {}},
      {"offset=99", {}},
      {"limit=0", {}},
      {"limit=-1&offset=1", {"c2", "c1"}},
      {"offset=-3&limit=1", {"c3"}},
      {"limit=%2B2", {"c3", "c2"}},
      {"page=3&userId=someone", {"c3", "c2", "c1"}},
  };
  for (const auto& c : cases) {
    const auto answer = list_chats(db.pool(), c.query);
    ASSERT_EQ(answer.status, 200) << c.query << " " << answer.body;
    EXPECT_EQ(answer.content_type, "application/json");
    const auto body = body_json(answer);
    EXPECT_EQ(ids_of(body["chats"]), c.ids) << c.query;
    EXPECT_EQ(body["total"], 3) << c.query;
  }
}

// With no limit in the query a page holds 50 chats. Update times run from 1000 to 1054, so chat-54
// leads and the fiftieth entry is chat-5 (54 - 49), while the total still counts all 55.
TEST(ChatsRecords, ListWithoutQueryGivesTheFiftyLatest) {
  ChatsDb db;
  for (int i = 0; i < 55; ++i) db.chat("chat-" + std::to_string(i), "t", 1000 + i);
  const auto body = body_json(list_chats(db.pool(), ""));
  ASSERT_EQ(body["chats"].size(), 50u);
  EXPECT_EQ(body["chats"][0]["id"], "chat-54");
  EXPECT_EQ(body["chats"][49]["id"], "chat-5");
  EXPECT_EQ(body["total"], 55);
}

// Compares the whole body as text, because parsed JSON would hide the key order. It also fixes
// that a chat without a user is written with userId null rather than without the key, and that an
// empty list is [] and not null.
TEST(ChatsRecords, EmptyListAndChatJsonAreWrittenWithSortedKeys) {
  ChatsDb db;
  EXPECT_EQ(list_chats(db.pool(), "").body, R"({"chats":[],"total":0})");
  db.chat("own", "Companion", 77, "companion-default");
  db.chat("plain", "Plain", 66);
  EXPECT_EQ(list_chats(db.pool(), "").body,
            R"({"chats":[{"createdAt":77,"id":"own","title":"Companion","updatedAt":77,"userId":"companion-default"},)"
            R"({"createdAt":66,"id":"plain","title":"Plain","updatedAt":66,"userId":null}],"total":2})");
}

// Query errors are plain text with status 400, unlike the JSON errors for a missing chat. A
// repeated key is refused instead of the first or last value winning.
TEST(ChatsRecords, UnreadableQueryIsRefusedBeforeTheHandlerRuns) {
  ChatsDb db;
  struct Case {
    std::string_view query;
    std::string_view body;
  };
  // In limit=+7 the bare plus decodes to a space, so the number starts with an invalid character;
  // a plus sign has to arrive as %2B to be read as a sign.
  const Case cases[] = {
      {"limit=abc", "Failed to deserialize query string: invalid digit found in string"},
      {"limit=", "Failed to deserialize query string: cannot parse integer from empty string"},
      {"limit=+7", "Failed to deserialize query string: invalid digit found in string"},
      {"offset=1.5", "Failed to deserialize query string: invalid digit found in string"},
      {"limit=10&limit=20", "Failed to deserialize query string: duplicate field `limit`"},
  };
  for (const auto& c : cases) {
    const auto answer = list_chats(db.pool(), c.query);
    EXPECT_EQ(answer.status, 400) << c.query;
    EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8") << c.query;
    EXPECT_EQ(answer.body, c.body) << c.query;
  }
}

// Any body that is valid JSON creates a chat. A title that is absent or not a string falls back to
// "New Chat", but an empty string is a title and is kept, and spaces are not trimmed. An id or
// userId in the body is ignored.
TEST(ChatsRecords, CreateTakesOnlyAStringTitle) {
  ChatsDb db;
  struct Case {
    std::string_view body;
    std::string title;
  };
  const Case cases[] = {
      {"{}", "New Chat"},
      {R"({"title":null})", "New Chat"},
      {R"({"title":42})", "New Chat"},
      {R"(["title","x"])", "New Chat"},
      {R"("just text")", "New Chat"},
      {R"({"title":""})", ""},
      {R"({"title":"  spaced  "})", "  spaced  "},
      {R"({"title":"Plans","userId":"someone-else","id":"chosen"})", "Plans"},
  };
  // Shared by all the cases, so an id handed out twice fails at the second insert.
  std::set<std::string> seen;
  for (const auto& c : cases) {
    const auto answer = create_chat(db.pool(), json_body(c.body));
    ASSERT_EQ(answer.status, 200) << c.body << " " << answer.body;
    const auto chat = body_json(answer);
    const std::string id = chat["id"];
    EXPECT_TRUE(records_is_uuid_v4(id)) << id;
    EXPECT_TRUE(seen.insert(id).second) << "id reused: " << id;
    EXPECT_EQ(chat["title"], c.title) << c.body;
    EXPECT_TRUE(chat["userId"].is_null()) << c.body;
    EXPECT_EQ(chat["createdAt"], chat["updatedAt"]);
    // One step of tolerance, since the clock may move on between the creation and this reading of
    // it.
    EXPECT_NEAR(chat["createdAt"].get<std::int64_t>(), db.now(), 1);
    EXPECT_EQ(db.text("SELECT title FROM chats WHERE id = ?1", id), c.title);
    // The title check above has found the row, so nothing here stands for a null user_id.
    EXPECT_EQ(db.text("SELECT user_id FROM chats WHERE id = ?1", id), std::nullopt);
  }
}

// The content type is checked before the text: a missing or different type gives 415 even though
// the body is valid JSON, and only then does a parse failure give 400.
TEST(ChatsRecords, BodiesThatAreNotJsonAreRefusedAndChangeNothing) {
  ChatsDb db;
  db.chat("c1", "before");
  struct Case {
    std::optional<std::string_view> content_type;
    std::string_view body;
    int status;
  };
  // The last case shows that case and parameters of the type do not matter: it passes the type
  // check and fails on the unfinished "{", hence 400 and not 415.
  const Case cases[] = {
      {std::nullopt, R"({"title":"x"})", 415},        {"text/plain", R"({"title":"x"})", 415},
      {"application/jsonx", R"({"title":"x"})", 415}, {"application/json", "", 400},
      {"application/json", R"({"title":)", 400},      {"application/json", R"({"title":"x"} trailing)", 400},
      {"Application/JSON; charset=utf-8", "{", 400},
  };
  for (const auto& c : cases) {
    const RequestBody body{c.content_type, c.body};
    for (const auto& answer : {create_chat(db.pool(), body), update_chat(db.pool(), "c1", body)}) {
      EXPECT_EQ(answer.status, c.status) << c.body;
      EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8");
    }
  }
  // Still one chat under its old title: the creations added no row and the renames wrote nothing.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM chats"), 1);
  EXPECT_EQ(db.text("SELECT title FROM chats WHERE id = 'c1'"), "before");
}

// Ids are compared exactly: another case, a leading space or an empty id is simply not found. The
// handler takes the id already decoded, so spaces and slashes need no escaping here.
TEST(ChatsRecords, GetAnswersTheChatOrNotFound) {
  ChatsDb db;
  db.chat("c1", "one", 100);
  db.chat("with space/slash", "odd id", 100);
  EXPECT_EQ(get_chat(db.pool(), "c1").body,
            R"({"createdAt":100,"id":"c1","title":"one","updatedAt":100,"userId":null})");
  EXPECT_EQ(body_json(get_chat(db.pool(), "with space/slash"))["title"], "odd id");
  for (const std::string_view id : {"missing", "C1", " c1", ""}) {
    const auto answer = get_chat(db.pool(), id);
    EXPECT_EQ(answer.status, 404) << id;
    EXPECT_EQ(answer.content_type, "application/json");
    EXPECT_EQ(answer.body, R"({"error":"not found"})");
  }
}

// A body without a string title still answers success, so the answer alone cannot tell whether
// anything was renamed; the rows have to be read back.
TEST(ChatsRecords, RenameNeedsAStringTitleAndMovesTheChatUp) {
  ChatsDb db;
  struct Case {
    std::string_view body;
    std::optional<std::string> renamed;  // nothing: title and updated_at unchanged
  };
  const Case cases[] = {
      {R"({"title":"Renamed"})", "Renamed"},
      {R"({"title":""})", ""},
      {"{}", std::nullopt},
      {R"({"title":5})", std::nullopt},
      {R"({"title":null})", std::nullopt},
      {R"(["Renamed"])", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case starts from the same two rows, with "old" behind "newer", so an earlier rename
    // cannot affect the order checked below.
    db.batch("DELETE FROM chats");
    db.chat("old", "Old", 100);
    db.chat("newer", "Newer", 200);
    const auto answer = update_chat(db.pool(), "old", json_body(c.body));
    ASSERT_EQ(answer.status, 200) << c.body;
    EXPECT_EQ(answer.body, R"({"success":true})");
    if (c.renamed) {
      EXPECT_EQ(db.text("SELECT title FROM chats WHERE id = 'old'"), *c.renamed);
      EXPECT_NEAR(db.count("SELECT updated_at FROM chats WHERE id = 'old'"), db.now(), 1);
      // The rename set updated_at to the current time, far above the 200 of "newer", so "old" now
      // leads the list.
      EXPECT_EQ(body_json(list_chats(db.pool(), ""))["chats"][0]["id"], "old") << c.body;
    } else {
      EXPECT_EQ(db.text("SELECT title FROM chats WHERE id = 'old'"), "Old") << c.body;
      EXPECT_EQ(db.count("SELECT updated_at FROM chats WHERE id = 'old'"), 100) << c.body;
    }
  }
}

// Success does not mean that a row matched. A rename only updates, so an unknown id leaves the
// table empty.
TEST(ChatsRecords, RenameOfAnUnknownIdSucceedsAndCreatesNothing) {
  ChatsDb db;
  const auto answer = update_chat(db.pool(), "ghost", json_body(R"({"title":"x"})"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"success":true})");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM chats"), 0);
}

// Deleting a chat takes its messages along and leaves those of other chats. A chat owned by a user
// id is deleted like any other, and an id that never existed also answers success, so deleting
// twice does no harm.
TEST(ChatsRecords, DeleteRemovesTheChatWithItsMessagesOnly) {
  ChatsDb db;
  db.chat("gone");
  db.chat("kept");
  db.chat("companion", "Companion", 100, "companion-default");
  db.message({.id = "m1", .chat_id = "gone", .content = "a"});
  db.message({.id = "m2", .chat_id = "gone", .role = "assistant", .content = "b"});
  db.message({.id = "m3", .chat_id = "kept", .content = "c"});
  for (const std::string_view id : {"gone", "companion"}) {
    const auto answer = delete_chat(db.pool(), id);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"success":true})");
    EXPECT_EQ(get_chat(db.pool(), id).status, 404);
  }
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM chat_messages WHERE chat_id = 'gone'"), 0);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM chat_messages WHERE chat_id = 'kept'"), 1);
  EXPECT_EQ(delete_chat(db.pool(), "never-was").body, R"({"success":true})");
  EXPECT_EQ(ids_of(body_json(list_chats(db.pool(), ""))["chats"]), std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace vexo::server::handlers::chats

/*
 * Tests the session store against a migrated database: creating sessions, appending and loading
 * messages, resetting a history, and turning stored rows into request messages. The fixture owns
 * the database, and the tests often change rows behind the store's back with plain SQL to see what
 * it reads again and what it keeps in its cache. Copies of a store share that cache, while a newly
 * made store starts with an empty one.
 */
#include "agent/session_store.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/migrated_db.hpp"

namespace vexo::agent::runner {
namespace {

using std::nullopt;
using Text = std::optional<std::string>;

class SessionStoreTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running on a database that did not open.
  void SetUp() override { ASSERT_TRUE(db_.ok()); }

  // Each call gives a store with a cache of its own on the same pool. Tests that depend on cached
  // names therefore keep one store in a variable.
  SessionStore store() const { return SessionStore(db_.pool()); }

  // ASSERT macros cannot be used in a function that returns a value, so an error is recorded with
  // ADD_FAILURE and an empty session is returned. The append and loaded_ids helpers work the same
  // way.
  Session create(const SessionStore& s, std::string_view name, std::string_view user_id) {
    auto session = create_session(s, name, user_id);
    if (!session) {
      ADD_FAILURE() << session.error().message();
      return {};
    }
    return *session;
  }

  ChatMessage append(const SessionStore& s, const std::string& session_id, std::string_view role,
                     std::string_view content, const Text& calls = nullopt, const Text& results = nullopt,
                     const Text& metadata = nullopt) {
    auto stored = append_session_message(s, session_id, role, content, calls, results, metadata);
    if (!stored) {
      ADD_FAILURE() << stored.error().message();
      return {};
    }
    return *stored;
  }

  // The ids come in the order in which the store returns the messages, so comparisons check the
  // order as well as the selection.
  std::vector<std::string> loaded_ids(const SessionStore& s, const std::string& session_id) {
    std::vector<std::string> out;
    auto loaded = load_chat_messages(s, session_id);
    if (!loaded) {
      ADD_FAILURE() << loaded.error().message();
      return out;
    }
    for (const auto& m : *loaded) out.push_back(m.id);
    return out;
  }

  test::MigratedDb db_;
};

// Accepts 36 characters with dashes at 8, 13, 18 and 23 and lowercase hex digits elsewhere. The
// version digit opens the third group, at index 14.
bool is_uuid_v4(const std::string& id) {
  if (id.size() != 36 || id[14] != '4') return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (id[i] == '-')) return false;
    if (!dash && !((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f'))) return false;
  }
  return true;
}

TEST_F(SessionStoreTest, CreatesOneSessionPerKeyAndOwner) {
  const auto s = store();
  const auto first = create(s, "web:dm:u1", "user-1");
  EXPECT_TRUE(is_uuid_v4(first.id)) << first.id;
  EXPECT_EQ(first.name, "web:dm:u1");
  EXPECT_EQ(first.scope, "user");
  EXPECT_EQ(first.scope_id, "user-1");
  EXPECT_EQ(first.metadata, nullopt);

  // An old time and a summary are planted so that the next create shows both effects: it refreshes
  // updated_at but returns the same row with its other data intact.
  db_.exec("UPDATE sessions SET updated_at = 10, summary = 'earlier' WHERE id = ?1", first.id);
  const auto again = create(s, "web:dm:u1", "user-1");
  EXPECT_EQ(again.id, first.id);
  EXPECT_GT(again.updated_at, 10);
  EXPECT_EQ(again.summary, "earlier");

  const auto other_user = create(s, "web:dm:u1", "user-2");
  // An empty user id makes a session of scope agent, separate from those of any user under the
  // same name.
  const auto agent = create(s, "web:dm:u1", "");
  EXPECT_NE(other_user.id, first.id);
  EXPECT_NE(agent.id, first.id);
  EXPECT_NE(agent.id, other_user.id);
  EXPECT_EQ(agent.scope, "agent");
  EXPECT_EQ(agent.scope_id, "");
  EXPECT_EQ(create(s, "web:dm:u1", "").id, agent.id);
  // One row each for user-1, user-2 and the agent; the two repeated creates added none.
  EXPECT_EQ(db_.int64("SELECT COUNT(*) FROM sessions"), 3);
}

TEST_F(SessionStoreTest, StoresMessagesUnderTheSessionNameAndCountsThem) {
  const auto s = store();
  const auto session = create(s, "telegram:dm:42", "");
  const auto stored = append(s, session.id, "user", "abcd", "[]");
  EXPECT_TRUE(is_uuid_v4(stored.id)) << stored.id;
  EXPECT_EQ(stored.chat_id, "telegram:dm:42");
  // The two bytes of the calls column count as well as the four of the content: 6 / 4 rounds down
  // to 1.
  EXPECT_EQ(stored.token_estimate, 1);  // (4 + 2) / 4
  EXPECT_EQ(stored.tool_calls, "[]");
  ASSERT_TRUE(stored.day_marker.has_value());
  EXPECT_EQ(stored.day_marker->size(), 10U);
  EXPECT_NEAR(stored.created_at, db_.now(), 1);
  // The append also created the chat row, with the session name as both id and title.
  EXPECT_EQ(db_.text("SELECT title FROM chats WHERE id = ?1", std::string("telegram:dm:42")), "telegram:dm:42");

  // A count of NULL has to be treated as zero. The next append therefore gives 1, although the
  // session already holds a message.
  db_.exec("UPDATE sessions SET message_count = NULL, updated_at = 10 WHERE id = ?1", session.id);
  const auto result =
      append(s, session.id, "tool", "", nullopt, R"([{"tool_call_id":"a","content":"12345"}])", R"({"note":1})");
  // 40 / 4 = 10. The metadata is not counted; its 10 bytes would have raised the estimate to 12.
  EXPECT_EQ(result.token_estimate, 10);  // 40 bytes of results
  EXPECT_EQ(result.metadata, R"({"note":1})");
  EXPECT_EQ(db_.int64("SELECT message_count FROM sessions WHERE id = ?1", session.id), 1);
  EXPECT_GT(db_.int64("SELECT updated_at FROM sessions WHERE id = ?1", session.id), 10);
  EXPECT_EQ(loaded_ids(s, session.id), (std::vector<std::string>{stored.id}))
      << "the result answers no stored call, so loading leaves it out";
}

TEST_F(SessionStoreTest, RefusesEmptyMessages) {
  const auto s = store();
  const auto session = create(s, "k", "");
  struct Case {
    Text calls;
    Text results;
    bool refused;
  };
  // The content is empty throughout, so the two columns decide. Absent, empty, "[]" and "null"
  // count as nothing, and one column with anything else is enough. The check looks at the text and
  // not at the parsed value: "[ ]" with a space is accepted.
  const std::vector<Case> cases = {
      {nullopt, nullopt, true}, {"", "", true},           {"[]", "null", true},    {"null", "[]", true},
      {nullopt, "[{}]", false}, {"[{}]", nullopt, false}, {"[ ]", nullopt, false}, {nullopt, "{}", false},
  };
  for (const auto& c : cases) {
    auto stored = append_session_message(s, session.id, "tool", "", c.calls, c.results, nullopt);
    EXPECT_EQ(!stored, c.refused) << c.calls.value_or("<none>") << " / " << c.results.value_or("<none>");
    if (!stored) {
      EXPECT_EQ(stored.error().message(), "validation error: empty message");
    }
  }
  // The four accepted cases; a refused message leaves neither a row nor a higher count.
  EXPECT_EQ(db_.int64("SELECT COUNT(*) FROM chat_messages"), 4);
  EXPECT_EQ(db_.int64("SELECT message_count FROM sessions WHERE id = ?1", session.id), 4);
}

TEST_F(SessionStoreTest, NamelessAndUnknownSessionsUseTheirFallbackChat) {
  const auto s = store();
  const auto nameless = create(s, "", "");
  // Without a name the chat id is built from the session id, and append uses the same rule.
  EXPECT_EQ(chat_id_for_session(s, nameless.id), "chat-" + nameless.id);
  EXPECT_EQ(append(s, nameless.id, "user", "hi").chat_id, "chat-" + nameless.id);

  // A missing session is remembered as nameless: a row created later under that id is not looked up again.
  EXPECT_EQ(get_session_cached(s, "ghost"), "");
  db_.exec(
      "INSERT INTO sessions (id, name, scope, scope_id, created_at, updated_at) "
      "VALUES ('ghost', 'named-later', 'agent', '', 1, 1)");
  EXPECT_EQ(get_session_cached(s, "ghost"), "");
  EXPECT_EQ(append(s, "ghost", "user", "hi").chat_id, "chat-ghost");
  EXPECT_EQ(get_session_cached(store(), "ghost"), "named-later") << "a fresh store has a fresh cache";

  // Copies of a store share one cache.
  const auto named = create(s, "web:dm:x", "");
  // The cached name wins over the renamed row, and the copy made afterwards sees the same entry.
  db_.exec("UPDATE sessions SET name = 'renamed' WHERE id = ?1", named.id);
  const SessionStore copy = s;
  EXPECT_EQ(get_session_cached(copy, named.id), "web:dm:x");
}

TEST_F(SessionStoreTest, ReadsTheStoredSummary) {
  const auto s = store();
  const auto session = create(s, "k", "");
  // A summary that was not set reads as an empty string, and so does that of an unknown session
  // below; neither is an error.
  EXPECT_EQ(load_session(s, session.id), "");
  db_.exec("UPDATE sessions SET summary = 'we spoke of tea' WHERE id = ?1", session.id);
  EXPECT_EQ(load_session(s, session.id), "we spoke of tea");
  EXPECT_EQ(load_session(s, "no-such-session"), "");
}

TEST_F(SessionStoreTest, LoadingDropsResultsWhoseCallIsGone) {
  const auto s = store();
  const auto session = create(s, "k", "");
  const auto id = session.id;
  const auto user = append(s, id, "user", "go");
  // Only "a" and the empty string are usable call ids here. The bare string and the number 5 must
  // be skipped without spoiling the rest of the array.
  const auto call = append(s, id, "assistant", "", R"([{"id":"a"},{"id":""},"x",{"id":5}])");
  // Kept because one of its results has a stored call; the unknown id "b" next to it does not
  // matter.
  const auto for_a = append(s, id, "tool", "", nullopt, R"([{"tool_call_id":"b"},{"tool_call_id":"a"}])");
  append(s, id, "tool", "", nullopt, R"([{"tool_call_id":"b"}])");
  const auto empty_id = append(s, id, "tool", "", nullopt, R"([{"tool_call_id":""}])");
  // Results that are not a JSON array cannot be matched with calls, so this message and the object
  // below stay.
  const auto not_json = append(s, id, "tool", "", nullopt, "not json");
  const auto object = append(s, id, "tool", "", nullopt, R"({"tool_call_id":"zzz"})");
  // Dropped: neither element has a string id, and the number 5 does not pair with the numeric id
  // in the call above.
  append(s, id, "tool", "", nullopt, R"([5,{"tool_call_id":5}])");
  // Kept in spite of its unknown id, because the filter looks at tool messages only.
  const auto assistant_results = append(s, id, "assistant", "", nullopt, R"([{"tool_call_id":"zzz"}])");
  EXPECT_EQ(loaded_ids(s, id), (std::vector<std::string>{user.id, call.id, for_a.id, empty_id.id, not_json.id,
                                                         object.id, assistant_results.id}));

  // With no call stored at all, every tool message with a results array goes.
  const auto other = create(s, "k2", "");
  append(s, other.id, "tool", "", nullopt, R"([{"tool_call_id":"a"}])");
  EXPECT_TRUE(loaded_ids(s, other.id).empty());
}

TEST_F(SessionStoreTest, ResetClearsHistoryAndCounters) {
  const auto s = store();
  const auto session = create(s, "web:dm:r", "");
  const auto other = create(s, "web:dm:keep", "");
  append(s, session.id, "user", "one");
  append(s, session.id, "user", "two");
  const auto kept = append(s, other.id, "user", "stays");
  // Gives the columns values that differ from their cleared state, so the checks below can see the
  // reset. send_policy is set as a contrast: it is a setting and must survive.
  db_.exec(
      "UPDATE sessions SET token_count = 9, summary = 's', active_task = 't', compaction_count = 2, "
      "memory_flush_at = 5, send_policy = 'deny' WHERE id = ?1",
      session.id);

  ASSERT_TRUE(reset_session_history(s, session.id));
  EXPECT_TRUE(loaded_ids(s, session.id).empty());
  EXPECT_EQ(loaded_ids(s, other.id), (std::vector<std::string>{kept.id}));
  const auto row = db::queries::get_session(db_.pool(), session.id);
  // Two levels: the query succeeded, and it found a row.
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->message_count, 0);
  EXPECT_EQ((*row)->token_count, 0);
  EXPECT_EQ((*row)->compaction_count, 0);
  EXPECT_EQ((*row)->summary, nullopt);
  EXPECT_EQ((*row)->active_task, nullopt);
  EXPECT_EQ((*row)->memory_flush_at, nullopt);
  EXPECT_EQ((*row)->send_policy, "deny");
  // The messages are gone but their chat row remains.
  EXPECT_EQ(db_.int64("SELECT COUNT(*) FROM chats WHERE id = 'web:dm:r'"), 1);
}

// Dropping a table makes the queries on it fail. The sessions table goes first, which separates
// functions that report the error from those that carry on, and the messages table follows.
TEST_F(SessionStoreTest, DatabaseFailuresAreReportedButTheCounterNeverFailsAnAppend) {
  const auto s = store();
  const auto session = create(s, "web:dm:f", "");
  ASSERT_EQ(db_.batch("DROP TABLE sessions"), "");

  // The error text from SQLite is passed on behind the prefix "database error: ".
  const auto created = create_session(store(), "new", "");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), "database error: no such table: sessions");
  // A failed query is an error here, unlike an unknown session, which gives an empty summary.
  EXPECT_FALSE(load_session(s, session.id));
  EXPECT_FALSE(get_session_cached(store(), "other"));
  // Falls back to the name built from the id instead of reporting the failed lookup.
  EXPECT_EQ(chat_id_for_session(store(), "other"), "chat-other");

  // The name is still cached, the counter update fails unseen, and the message is stored.
  const auto stored = append_session_message(s, session.id, "user", "hi", nullopt, nullopt, nullopt);
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(stored->chat_id, "web:dm:f");
  EXPECT_EQ(loaded_ids(s, session.id), (std::vector<std::string>{stored->id}));

  const auto reset = reset_session_history(s, session.id);
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().message(), "database error: no such table: sessions");
  // The reset is not atomic: its error does not mean that the history is still there.
  EXPECT_TRUE(loaded_ids(s, session.id).empty()) << "the messages went before the counters failed";

  ASSERT_EQ(db_.batch("DROP TABLE chat_messages"), "");
  // Storing the message itself must succeed, so this failure is returned, unlike that of the
  // counter.
  EXPECT_EQ(append_session_message(s, session.id, "user", "hi", nullopt, nullopt, nullopt).error().message(),
            "database error: no such table: chat_messages");
  EXPECT_FALSE(load_chat_messages(s, session.id));
}

TEST(ToRequestMessages, ParsesColumnsAndImages) {
  // Builds a row with fixed ids, since the conversion is checked on role, content and the three
  // JSON columns.
  auto stored = [](std::string role, std::string content, Text calls, Text results, Text metadata) {
    ChatMessage m;
    m.id = "id";
    m.chat_id = "c";
    m.role = std::move(role);
    m.content = std::move(content);
    m.tool_calls = std::move(calls);
    m.tool_results = std::move(results);
    m.metadata = std::move(metadata);
    return m;
  };
  // The first two rows have no content, calls or results and are left out; images alone do not
  // keep a message. The next ten differ only in metadata. An image may be an object, where extra
  // keys are ignored, or a pair of exactly two strings; a missing or repeated key makes the images
  // unusable.
  const std::vector<ChatMessage> input = {
      stored("user", "", nullopt, nullopt, R"({"images":[{"media_type":"image/png","data":"x"}]})"),  // skipped
      stored("user", "", "", "", nullopt),                                                            // skipped
      stored("user", "look", nullopt, nullopt, R"({"images":[{"media_type":"image/png","data":"x","w":1}]})"),
      stored("user", "look", nullopt, nullopt, R"({"images":[["image/png","x"]]})"),
      stored("user", "look", nullopt, nullopt, R"({"images":[{"media_type":"image/png"}]})"),
      stored("user", "look", nullopt, nullopt, R"({"images":[["image/png","x","extra"]]})"),
      stored("user", "look", nullopt, nullopt, R"({"images":[{"media_type":"a","media_type":"b","data":"x"}]})"),
      stored("user", "look", nullopt, nullopt, R"({"images":[]})"),
      stored("user", "look", nullopt, nullopt, R"({"images":{}})"),
      stored("user", "look", nullopt, nullopt, R"({"other":1})"),
      stored("user", "look", nullopt, nullopt, R"([1])"),
      stored("user", "look", nullopt, nullopt, "not json"),
      stored("assistant", "", "[]", nullopt, nullopt),
      stored("assistant", "", R"([{"id":"a","name":"web","input":{"q":1}}])", "null", nullopt),
      stored("tool", "", "{bad", R"([{"tool_call_id":"a","content":"r"}])", nullopt),
  };
  const auto out = to_request_messages(input);
  ASSERT_EQ(out.size(), input.size() - 2);

  const std::vector<ai::ImageContent> png = {{"image/png", "x"}};
  // Expected images for out[0] to out[9], which come from input rows 2 to 11; hence the i + 2 in
  // the failure message. An empty images array gives an empty list, whereas missing or malformed
  // images give no list, and the message is kept either way.
  const std::vector<std::optional<std::vector<ai::ImageContent>>> images = {
      png, png, nullopt, nullopt, nullopt, std::vector<ai::ImageContent>{}, nullopt, nullopt, nullopt, nullopt,
  };
  for (std::size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(out[i].role, "user");
    EXPECT_EQ(out[i].content, "look");
    ASSERT_EQ(out[i].images.has_value(), images[i].has_value()) << "message " << i + 2;
    if (!images[i]) continue;
    ASSERT_EQ(out[i].images->size(), images[i]->size());
    for (std::size_t k = 0; k < images[i]->size(); ++k) {
      EXPECT_EQ((*out[i].images)[k].media_type, (*images[i])[k].media_type);
      EXPECT_EQ((*out[i].images)[k].data, (*images[i])[k].data);
    }
  }
  EXPECT_EQ(out[10].role, "assistant");
  // An empty calls array becomes no calls at all, yet the message is kept, unlike the second row,
  // whose columns are empty strings.
  EXPECT_EQ(out[10].tool_calls, nullopt);
  EXPECT_EQ(out[11].tool_calls, nlohmann::json::parse(R"([{"id":"a","name":"web","input":{"q":1}}])"));
  // The JSON text "null" counts as an absent value.
  EXPECT_EQ(out[11].tool_results, nullopt);
  // Calls that cannot be parsed are left out without affecting the results of the same message.
  EXPECT_EQ(out[12].tool_calls, nullopt);
  EXPECT_EQ(out[12].tool_results, nlohmann::json::parse(R"([{"tool_call_id":"a","content":"r"}])"));
  EXPECT_EQ(out[12].images, nullopt);
}

}  // namespace
}  // namespace vexo::agent::runner

/*
 * Exercises the memory actions against the memories table, checking both the reply and the rows
 * left behind. Rows of two users and several namespaces show how far each action reaches: text
 * search and clear keep to the caller's rows, while recall, list and delete also reach those of
 * others. Log captures are created before the calls they observe, because some outcomes differ
 * only in what is logged.
 */
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "tools/bot/bot_fixture.hpp"

namespace vexo::tools::bot::test {
namespace {

using MemoryResource = BotFixture;
using common::log::Level;

// The record with this message, or nothing.
std::optional<common::log::Record> record(const common::log::Capture& capture, std::string_view message) {
  // Returns a copy of the first match, so when a message was logged twice the earlier record is
  // the one examined.
  for (auto& entry : capture.records()) {
    if (entry.message == message) return entry;
  }
  return std::nullopt;
}

// A missing field yields a marker text, so the comparison fails with a readable message and the
// test goes on.
std::string field(const common::log::Record& entry, std::string_view key) {
  for (const auto& f : entry.fields) {
    if (f.key == key) return f.value;
  }
  return "<absent>";
}

// The same key stored twice in one namespace must update the existing row, not add or replace one.
TEST_F(MemoryResource, StoreWritesOneRowPerKeyAndLogsNoValue) {
  const BotTool tool = bare();
  common::log::Capture capture;
  EXPECT_EQ(call(tool, R"({"action": "store", "key": "pin", "value": "1234"})"),
            ToolResult::ok("Stored memory: [tacit/general] pin = 1234"));
  // Set behind the tool's back: had the second store deleted and reinserted the row, these two
  // values would be lost.
  db.exec("UPDATE memories SET tags = 't', metadata = 'm'");
  EXPECT_EQ(call(tool, R"({"action": "store", "key": "pin", "value": "9876"})"),
            ToolResult::ok("Stored memory: [tacit/general] pin = 9876"));
  // A second row would be joined on with a comma, so this one comparison also proves there is a
  // single row.
  EXPECT_EQ(
      db.text("SELECT group_concat(namespace || '|' || value || '|' || tags || '|' || metadata || '|' || user_id) "
              "FROM memories"),
      "tacit/general|9876|t|m|u1");
  // This finds the record of the first store. Its length of 4 is that of "1234".
  const auto verified = record(capture, "memory store verified on separate connection");
  ASSERT_TRUE(verified);
  EXPECT_EQ(field(*verified, "value_len"), "4");
  // The reply may show the value but the log may not, so each field of the captured records is
  // searched for the second value.
  for (const auto& entry : capture.records()) {
    for (const auto& f : entry.fields) EXPECT_EQ(f.value.find("9876"), std::string::npos) << entry.message;
  }

  // A number is not converted to text; it counts as missing, just as the empty string does. The
  // count below stays at 1, so neither attempt wrote a row.
  EXPECT_EQ(call(tool, R"({"action": "store", "key": "k", "value": 42})"),
            ToolResult::error("key and value are required"));
  EXPECT_EQ(call(tool, R"({"action": "store", "key": "k", "value": ""})"),
            ToolResult::error("key and value are required"));
  EXPECT_EQ(db.int64("SELECT COUNT(*) FROM memories"), 1);
}

// The lookups widen step by step: the caller's row in the namespace, then another user's row
// there, then the key in a different namespace. Each wider hit leaves its own warning.
TEST_F(MemoryResource, RecallTriesThreeLookupsAndTouchesOnlyTheRequestedNamespace) {
  const BotTool tool = bare();
  add_memory("tacit/general", "own", "mine", "u1");
  add_memory("tacit/general", "theirs", "other user's", "u2");
  add_memory("", "blank", "in the empty namespace", "u1");
  common::log::Capture capture;
  struct Case {
    const char* input;
    ToolResult expected;
    const char* log;  // the WARN the lookup leaves, or ""
  };
  const Case cases[] = {
      {R"({"action": "recall", "key": "own"})", ToolResult::ok("[tacit/general] own: mine"), ""},
      {R"({"action": "recall", "key": "theirs"})", ToolResult::ok("[tacit/general] theirs: other user's"),
       "memory exists but user_id mismatch \u2014 returning anyway"},
      {R"({"action": "recall", "key": "blank"})", ToolResult::ok("[] blank: in the empty namespace"),
       "memory found in different namespace"},
      {R"({"action": "recall", "key": "none"})", ToolResult::ok("No memory found for key: none"),
       "memory not found at all \u2014 not in DB"},
      {R"({"action": "recall"})", ToolResult::error("key is required"), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(tool, c.input), c.expected) << c.input;
    // The capture spans all rows, but each expected warning is a different text, so an earlier row
    // cannot satisfy a later one.
    if (*c.log != 0) {
      EXPECT_TRUE(capture.contains(Level::Warn, c.log)) << c.input;
    }
  }
  // The inner ordering keeps the joined text stable. "own" and "theirs" were counted once each
  // because they lie in the default namespace; "blank" was returned from another one and stays at
  // 0.
  EXPECT_EQ(db.text("SELECT group_concat(key || '=' || access_count, ',') FROM (SELECT * FROM memories ORDER BY key)"),
            "blank=0,own=1,theirs=1");
}

// With no service, or a service that finds nothing, the table is searched by text. That search
// ignores case and keeps to the caller, so "other" is missing from the replies although it
// contains "vim".
TEST_F(MemoryResource, SearchPrefersTheServiceThenTheTextSearch) {
  add_memory("tacit/general", "editor", "vim 50%", "u1", 3);
  add_memory("entity/people", "boss", "Ann", "u1", 7);
  add_memory("tacit/general", "other", "vim too", "u2", 9);
  const BotTool plain = bare();
  struct Case {
    const char* input;
    ToolResult expected;
  };
  // "%" acts as a wildcard and matches both of the caller's rows, Ann's included. Access count
  // sets the order, 7 before 3, and a limit of 0 yields no rows.
  const Case cases[] = {
      {R"({"action": "search"})", ToolResult::error("query is required for memory search")},
      {R"({"action": "search", "query": "VIM"})",
       ToolResult::ok("Found 1 memories:\n- [tacit/general] editor: vim 50%")},
      {R"({"action": "search", "query": "%"})",
       ToolResult::ok("Found 2 memories:\n- [entity/people] boss: Ann\n- [tacit/general] editor: vim 50%")},
      {R"({"action": "search", "query": "%", "limit": 0})", ToolResult::ok("No memories found matching: %")},
      {R"({"action": "search", "query": "emacs"})", ToolResult::ok("No memories found matching: emacs")},
  };
  for (const Case& c : cases) EXPECT_EQ(call(plain, c.input), c.expected) << c.input;

  const BotTool served = full();
  // The fake has no hits yet, so this reply comes from the text search, which shows no score.
  EXPECT_EQ(call(served, R"({"action": "search", "query": "Ann"})"),
            ToolResult::ok("Found 1 memories:\n- [entity/people] boss: Ann"));
  search->hits = {{"boss", "Ann", "entity/people", 0.5}};
  EXPECT_EQ(call(served, R"({"action": "search", "query": "Ann", "limit": 3})"),
            ToolResult::ok("Found 1 memories:\n- [entity/people] boss: Ann (score: 0.50)"));
  // The first call gave no limit and passed on the default of 20; the second passed on its own 3.
  EXPECT_EQ(search->limits, (std::vector<std::int64_t>{20, 3}));
  // The starting counts were 3 + 7 + 9 = 19, so no search has raised them, unlike a recall.
  EXPECT_EQ(db.int64("SELECT SUM(access_count) FROM memories"), 19);
}

TEST_F(MemoryResource, ListTakesANamespacePrefixAndAnyLimit) {
  const BotTool tool = bare();
  EXPECT_EQ(call(tool, R"({"resource": "memory", "action": "list"})"), ToolResult::ok("No memories stored."));
  // These 60 rows and the two below make 62, enough to tell the default limit of 50 from no limit.
  for (int i = 0; i < 60; ++i) add_memory("bulk", "k" + std::to_string(i), "v", "u1");
  add_memory("tacit/general", "a", "1", "u2", 5);
  add_memory("tacit/prefs", "b", "2", "u1", 4);
  // A filled reply starts with its number of rows, so the text up to the first space is the count.
  const auto count_of = [&](const char* input) {
    const std::string text = call(tool, input).content;
    return text.substr(0, text.find(' '));
  };
  // The namespace is matched as a prefix, and the row of u2 is listed too. Access count puts "a"
  // with 5 ahead of "b" with 4.
  EXPECT_EQ(call(tool, R"({"resource": "memory", "action": "list", "namespace": "tacit/"})"),
            ToolResult::ok("2 memories:\n- [tacit/general] a: 1\n- [tacit/prefs] b: 2"));
  // 10.5 is not an integer and counts as absent, giving the default of 50. A negative limit, as in
  // SQLite, means no limit and returns all 62.
  EXPECT_EQ(count_of(R"({"resource": "memory", "action": "list", "limit": 10.5})"), "50");
  EXPECT_EQ(count_of(R"({"resource": "memory", "action": "list", "limit": -1})"), "62");
  EXPECT_EQ(count_of(R"({"resource": "memory", "action": "list", "namespace": "", "limit": 3})"), "3");
  EXPECT_EQ(call(tool, R"({"resource": "memory", "action": "list", "limit": 0})"),
            ToolResult::ok("No memories stored."));
}

// Delete goes by key alone: it removes the caller's row and then any row with that key in other
// namespaces or of other users.
TEST_F(MemoryResource, DeleteClearsTheKeyEverywhere) {
  const BotTool tool = bare();
  add_memory("tacit/general", "k", "own", "u1");
  add_memory("elsewhere", "k", "other", "u2");
  add_memory("elsewhere", "only", "x", "u2");
  common::log::Capture capture;
  EXPECT_EQ(call(tool, R"({"resource": "memory", "action": "delete", "key": "k"})"),
            ToolResult::ok("Deleted 2 memory entries for key: k"));
  // The record appears because "k" had a row in the default namespace and another outside it, and
  // its total covers both.
  const auto broader = record(capture, "delete: required broader fallback to fully purge");
  ASSERT_TRUE(broader);
  EXPECT_EQ(field(*broader, "total"), "2");

  // A fresh capture is needed because the first already holds this message. "only" had its single
  // row outside the default namespace, and that leaves no such record.
  common::log::Capture second;
  EXPECT_EQ(call(tool, R"({"resource": "memory", "action": "delete", "key": "only"})"),
            ToolResult::ok("Deleted 1 memory entries for key: only"));
  EXPECT_FALSE(record(second, "delete: required broader fallback to fully purge"));
  // Deleting an unknown key is a success with a count of 0, not an error.
  EXPECT_EQ(call(tool, R"({"resource": "memory", "action": "delete", "key": "nothing"})"),
            ToolResult::ok("Deleted 0 memory entries for key: nothing"));
  EXPECT_EQ(db.int64("SELECT COUNT(*) FROM memories"), 0);
  EXPECT_EQ(call(tool, R"({"resource": "memory", "action": "delete"})"), ToolResult::error("key is required"));
}

// Unlike delete, clear is bound to the caller, and it insists on a namespace.
TEST_F(MemoryResource, ClearRemovesOnlyTheCallersMatchingRows) {
  const BotTool tool = bare();
  add_memory("tacit/general", "a", "1", "u1");
  add_memory("tacit/prefs", "b", "2", "u1");
  add_memory("entity/people", "c", "3", "u1");
  add_memory("tacit/general", "d", "4", "u2");
  EXPECT_EQ(call(tool, R"({"resource": "memory", "action": "clear"})"),
            ToolResult::error("namespace is required to clear memories"));
  // The prefix takes "a" and "b" but not "d", which is in a matching namespace and belongs to u2.
  EXPECT_EQ(call(tool, R"({"resource": "memory", "action": "clear", "namespace": "tacit/"})"),
            ToolResult::ok("Cleared 2 memories in namespace: tacit/"));
  // After the first clear "c" is the caller's last row, hence the count of 1.
  EXPECT_EQ(call(tool, R"({"resource": "memory", "action": "clear", "namespace": "%"})"),
            ToolResult::ok("Cleared 1 memories in namespace: %"));
  EXPECT_EQ(db.text("SELECT group_concat(key) FROM memories"), "d");
}

}  // namespace
}  // namespace vexo::tools::bot::test

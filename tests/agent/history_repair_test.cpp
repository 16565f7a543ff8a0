/*
 * Checks that stored chat history is put into the shape a provider needs, with each tool result
 * behind the assistant message that made the call. The first tests feed hand-built messages to
 * repair_tool_history and compare the outcome as short strings, then check the copied fields and
 * the debug records. The last test stores histories in a real database and demands that
 * load_repaired_history gives the same messages and records as load_chat_messages followed by
 * repair_tool_history. Both helpers that turn messages into text exist to make such whole
 * comparisons readable.
 */
#include "agent/history_repair.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "support/migrated_db.hpp"

namespace vexo::agent::runner {
namespace {

using db::queries::ChatMessage;

// Calls come before results in the argument list, so a tool message passes std::nullopt for its
// calls.
ChatMessage repair_msg(std::string id, std::string role, std::optional<std::string> calls = std::nullopt,
                       std::optional<std::string> results = std::nullopt) {
  ChatMessage m;
  m.id = std::move(id);
  m.chat_id = "chat";
  m.role = std::move(role);
  m.tool_calls = std::move(calls);
  m.tool_results = std::move(results);
  return m;
}

// Each output message as "id role" plus its results text when it has one.
std::vector<std::string> shape(const std::vector<ChatMessage>& messages) {
  // The id shows where an output message came from: when a stored message with two results is
  // split, its id appears twice.
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.id + " " + m.role + (m.tool_results ? " " + *m.tool_results : ""));
  return out;
}

// `expected` is in the format of shape(). Results are written there with their keys in
// alphabetical order, because placed results are serialized again:
// {"tool_call_id":"b","content":"rb"} comes out as {"content":"rb","tool_call_id":"b"}.
struct RepairCase {
  const char* name;
  std::vector<ChatMessage> input;
  std::vector<std::string> expected;
};

// The output has one tool message per result, in the order of the calls and not of the stored
// results. In the first case t1 holds b before a, while m1 calls a before b, so t1 appears twice,
// first with a and then with b. Results that match no call vanish, and so does a tool message
// whose list is empty; one whose results are not JSON is passed through in its place.
TEST(RepairToolHistory, PlacesEachResultBehindItsCall) {
  const std::string calls_ab = R"([{"id":"a","name":"web","input":{}},{"id":"b","name":"os","input":{}}])";
  const std::vector<RepairCase> cases = {
      {"results of two calls in one message, stored in the other order",
       {repair_msg("u1", "user"), repair_msg("m1", "assistant", calls_ab),
        repair_msg("t1", "tool", std::nullopt,
                   R"([{"tool_call_id":"b","content":"rb"},{"tool_call_id":"a","content":"ra","is_error":true}])"),
        repair_msg("u2", "user")},
       {"u1 user", "m1 assistant", R"(t1 tool [{"content":"ra","is_error":true,"tool_call_id":"a"}])",
        R"(t1 tool [{"content":"rb","tool_call_id":"b"}])", "u2 user"}},
      {"a result stored after a later user message moves up",
       {repair_msg("m1", "assistant", R"([{"id":"a"}])"), repair_msg("u1", "user"),
        repair_msg("t1", "tool", std::nullopt, R"([{"tool_call_id":"a"}])")},
       {"m1 assistant", R"(t1 tool [{"tool_call_id":"a"}])", "u1 user"}},
      {"a result for a call that does not exist is dropped",
       {repair_msg("m1", "assistant", R"([{"id":"a"}])"),
        repair_msg("t1", "tool", std::nullopt, R"([{"tool_call_id":"a"},{"tool_call_id":"z"}])")},
       {"m1 assistant", R"(t1 tool [{"tool_call_id":"a"}])"}},
      {"a call answered twice keeps the later result",
       {repair_msg("m1", "assistant", R"([{"id":"a"}])"),
        repair_msg("t1", "tool", std::nullopt, R"([{"content":"old","tool_call_id":"a"}])"),
        repair_msg("t2", "tool", std::nullopt, R"([{"content":"new","tool_call_id":"a"}])")},
       {"m1 assistant", R"(t2 tool [{"content":"new","tool_call_id":"a"}])"}},
      {"two assistant messages listing the same call: the first gets the result",
       {repair_msg("m1", "assistant", R"([{"id":"a"}])"), repair_msg("m2", "assistant", R"([{"id":"a"}])"),
        repair_msg("t1", "tool", std::nullopt, R"([{"tool_call_id":"a"}])")},
       {"m1 assistant", R"(t1 tool [{"tool_call_id":"a"}])", "m2 assistant"}},
      {"a call without a result gets nothing invented",
       {repair_msg("m1", "assistant", R"([{"id":"c"}])"), repair_msg("u1", "user")},
       {"m1 assistant", "u1 user"}},
      {"an empty call id never matches, even when a call has one",
       {repair_msg("m1", "assistant", R"([{"id":""}])"),
        repair_msg("t1", "tool", std::nullopt, R"([{"tool_call_id":""}])")},
       {"m1 assistant"}},
      {"results that are not JSON stay where they are",
       {repair_msg("t0", "tool", std::nullopt, "not json"), repair_msg("m1", "assistant", R"([{"id":"a"}])"),
        repair_msg("u1", "user")},
       {"t0 tool not json", "m1 assistant", "u1 user"}},
      {"only the exact role text makes a tool message",
       {repair_msg("x1", "Tool", std::nullopt, R"([{"tool_call_id":"a"}])"),
        repair_msg("m1", "assistant", R"([{"id":"a"}])")},
       {R"(x1 Tool [{"tool_call_id":"a"}])", "m1 assistant"}},
      {"calls that are not a JSON array take no results",
       {repair_msg("m1", "assistant", R"({"id":"a"})"),
        repair_msg("t1", "tool", std::nullopt, R"([{"tool_call_id":"a"}])")},
       {R"(m1 assistant)"}},
      {"malformed result elements are orphans",
       {repair_msg("m1", "assistant", R"([{"id":"a"},"b",{"id":7}])"),
        repair_msg("t1", "tool", std::nullopt, R"([1,"a",{"tool_call_id":7},{"content":"x"},{"tool_call_id":"a"}])")},
       {"m1 assistant", R"(t1 tool [{"tool_call_id":"a"}])"}},
      {"a tool message with no result at all is left out",
       {repair_msg("m1", "assistant", R"([{"id":"a"}])"), repair_msg("t1", "tool", std::nullopt, "[]"),
        repair_msg("u1", "user")},
       {"m1 assistant", "u1 user"}},
      {"empty history", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shape(repair_tool_history(c.input)), c.expected) << c.name;
  }
}

TEST(RepairToolHistory, PlacedResultsKeepTheirMessageFieldsAndDropCalls) {
  // The tool message carries calls of its own, which must not survive, and two results, so it is
  // split into two copies.
  ChatMessage tool = repair_msg("t1", "tool", R"([{"id":"stray"}])", R"([{"tool_call_id":"a"},{"tool_call_id":"b"}])");
  tool.content = "kept";
  tool.metadata = R"({"k":1})";
  tool.created_at = 77;
  tool.day_marker = "2024-05-06";
  tool.token_estimate = 12;
  const auto out = repair_tool_history({repair_msg("m1", "assistant", R"([{"id":"a"},{"id":"b"}])"), tool});
  ASSERT_EQ(out.size(), 3U);
  // Starts at 1 because out[0] is the assistant message. Both copies must carry the fields of the
  // one stored message they come from.
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(out[i].id, "t1");
    EXPECT_EQ(out[i].chat_id, "chat");
    EXPECT_EQ(out[i].content, "kept");
    EXPECT_EQ(out[i].metadata, tool.metadata);
    EXPECT_EQ(out[i].created_at, 77);
    EXPECT_EQ(out[i].day_marker, "2024-05-06");
    EXPECT_EQ(out[i].token_estimate, 12);
    EXPECT_EQ(out[i].tool_calls, std::nullopt);
  }
}

TEST(RepairToolHistory, LogsWhatItChangedAtDebug) {
  common::log::Capture capture;
  // t1 stores b before a, the reverse of the calls, and its two results are counted as reordered.
  // The result for z in t2 answers no call and is the one orphan.
  repair_tool_history({repair_msg("m1", "assistant", R"([{"id":"a"},{"id":"b"}])"),
                       repair_msg("t1", "tool", std::nullopt, R"([{"tool_call_id":"b"},{"tool_call_id":"a"}])"),
                       repair_msg("t2", "tool", std::nullopt, R"([{"tool_call_id":"z"}])")});
  std::vector<std::string> seen;
  for (const auto& r : capture.records()) {
    // Records from other targets are ignored, so the test does not depend on what else is logged.
    if (r.target != "vexo_agent::runner") continue;
    EXPECT_EQ(r.level, common::log::Level::Debug);
    // Must hold before fields[0] is read on the next line.
    ASSERT_EQ(r.fields.size(), 1U);
    seen.push_back(r.message + " " + r.fields[0].key + "=" + r.fields[0].value);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"reordered tool results for correct message ordering reordered=2",
                                            "stripped orphaned tool results orphaned=1"}));

  common::log::Capture quiet;
  // A history that needs no repair must leave no record at all, so this check does not filter by
  // target.
  repair_tool_history({repair_msg("u1", "user")});
  EXPECT_TRUE(quiet.records().empty());
}

// One stored message: role, tool calls, tool results (content is filled in so that every message can be stored).
struct StoredMessage {
  const char* role;
  std::optional<std::string> calls;
  std::optional<std::string> results;
};

// Everything a history and its debug records hold, as text, so that two runs can be compared whole.
std::vector<std::string> repair_trace(const StoreResult<std::vector<ChatMessage>>& history,
                                      const common::log::Capture& capture) {
  // The capture comes in by reference and is read only in this body. By then the caller's
  // `history` argument has been evaluated, so the records of a load made inside the call are
  // already there.
  std::vector<std::string> out;
  // A failed load becomes a single line, so two failures compare equal only if their messages
  // match.
  if (!history) return {"error " + history.error().message()};
  for (const auto& m : *history) {
    // "-" and -1 stand for absent values, which keeps an absent field distinct from an empty one
    // in the comparison.
    out.push_back(m.id + " " + m.role + " " + m.content + " " + m.tool_calls.value_or("-") + " " +
                  m.tool_results.value_or("-") + " " + std::to_string(m.token_estimate.value_or(-1)));
  }
  for (const auto& r : capture.records()) {
    if (r.target != "vexo_agent::runner") continue;
    out.push_back(r.message + (r.fields.empty() ? "" : " " + r.fields[0].value));
  }
  return out;
}

// The pass's one-read loading must give exactly what loading and then repairing gives, records included,
// above all where the store's own filter and the repair disagree about a result.
TEST(LoadRepairedHistory, GivesWhatLoadingThenRepairingGives) {
  const std::string calls_ab = R"([{"id":"a","name":"web","input":{}},{"id":"b","name":"os","input":{}}])";
  const std::vector<std::vector<StoredMessage>> histories = {
      {{"user", {}, {}},
       {"assistant", calls_ab, {}},
       {"tool", {}, R"([{"tool_call_id":"b","content":"rb"},{"content":"ra","tool_call_id":"a","is_error":true}])"},
       {"assistant", {}, {}}},
      // Results the store drops (no known call) next to results the repair drops (orphans beside a match).
      {{"assistant", R"([{"id":"a"}])", {}},
       {"tool", {}, R"([{"tool_call_id":"z"}])"},
       {"tool", {}, R"([{"tool_call_id":"a"},{"tool_call_id":"z"},7])"},
       {"user", {}, {}}},
      // An empty call id is known to the store but never matched by the repair.
      {{"assistant", R"([{"id":""},{"id":"a"}])", {}}, {"tool", {}, R"([{"tool_call_id":""}])"}},
      // Results and calls that are not arrays, an empty array, results on another role, a call answered twice.
      {{"tool", {}, "not json"},
       {"assistant", R"({"id":"a"})", {}},
       {"tool", {}, "[]"},
       {"system", {}, R"([{"tool_call_id":"a"}])"},
       {"assistant", R"([{"id":"c"}])", {}},
       {"tool", {}, R"([{"content":"old","tool_call_id":"c"}])"},
       {"tool", {}, R"([{"content":"new","tool_call_id":"c"}])"}},
      {},
  };
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  const SessionStore store(db.pool());
  int n = 0;
  for (const auto& history : histories) {
    // Each history gets a session of its own, so messages of earlier rows cannot leak in. The
    // counter has already moved on when the failure text below prints it: "history 1" is the
    // session "repair-0".
    const auto session = create_session(store, "repair-" + std::to_string(n++), "");
    ASSERT_TRUE(session) << session.error().message();
    for (const auto& m : history) {
      const auto stored = append_session_message(store, session->id, m.role, "text", m.calls, m.results, {});
      ASSERT_TRUE(stored) << stored.error().message();
    }
    // Must be in place before the repair runs, since its records are half of what is compared.
    common::log::Capture two_steps;
    auto loaded = load_chat_messages(store, session->id);
    // Both paths read the same stored session, so ids and token estimates can be compared
    // directly. A load error is passed on unrepaired, to be compared by its message. `expected` is
    // plain text from here on, so records of the second load cannot change it.
    const auto expected = repair_trace(
        loaded ? StoreResult<std::vector<ChatMessage>>(repair_tool_history(std::move(*loaded))) : loaded, two_steps);
    common::log::Capture one_read;
    EXPECT_EQ(repair_trace(load_repaired_history(store, session->id), one_read), expected) << "history " << n;
  }
}

}  // namespace
}  // namespace vexo::agent::runner

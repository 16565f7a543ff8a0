/*
 * Covers the session, context, advisors and ask resources. Much depends on which key messages are
 * stored under: history works from the session id and its row, while the summary reads the session
 * key directly. Long texts are clipped at a byte limit, and the expected strings show that a cut
 * moves back to the start of a character it would split. Advisors come from a table unless a
 * deliberation service is attached, and ask touches neither, merely turning its input into JSON.
 */
#include <gtest/gtest.h>

#include "db/queries/advisors.hpp"
#include "tools/bot/bot_fixture.hpp"

namespace vexo::tools::bot::test {
namespace {

using SessionResources = BotFixture;

// A 300-byte message whose byte 150 and byte 200 both fall inside a two-byte character.
std::string long_message() {
  // The pieces are 149, 2, 48, 2 and 100 bytes long, so the accented letters take offsets 149 to
  // 150 and 199 to 200. A cut at 150 therefore keeps 149 bytes, and a cut at 200 keeps 199.
  return std::string(149, 'x') + "\u00e9" + std::string(48, 'y') + "\u00e9" + std::string(100, 'z');
}

TEST_F(SessionResources, ListsSessionsAndReadsHistoryUnderTheChatId) {
  const BotTool tool = bare();
  EXPECT_EQ(call(tool, R"({"resource": "session", "action": "list"})"), ToolResult::ok("No sessions."));
  // The empty name becomes NULL and is listed as "-". The later update time puts s2 first, and the
  // count of 3 is the stored number, as no message exists yet.
  add_session("s1", "", 100);
  add_session("s2", "named", 200);
  EXPECT_EQ(call(tool, R"({"resource": "session", "action": "list"})"),
            ToolResult::ok("2 sessions:\n- s2 (named): 3 messages\n- s1 (-): 3 messages"));

  // Messages are stored under "chat-" + id, or the session's name.
  add_message("chat-s1", "m1", "user", "hello");
  add_message("chat-s1", "m2", "assistant", long_message());
  add_message("named", "m3", "user", "from s2");
  add_message("loose", "m4", "user", "no session row");
  // The second accented letter would be split at byte 200, so the text ends after the 48 y's.
  const std::string cut200 = std::string(149, 'x') + "\u00e9" + std::string(48, 'y') + "...";
  EXPECT_EQ(call(tool, R"({"action": "history"})"),
            ToolResult::ok("2 messages:\n[m1] user: hello\n[m2] assistant: " + cut200));
  // A number is not a usable session id and counts as absent, so the current session is read
  // again. The first 11 characters are enough to show it.
  EXPECT_EQ(call(tool, R"({"action": "history", "session_id": 5})").content.substr(0, 11), "2 messages:");
  // s2 has a name, so its messages are found under "named" and not under "chat-s2".
  EXPECT_EQ(call(tool, R"({"action": "history", "session_id": "s2"})"),
            ToolResult::ok("1 messages:\n[m3] user: from s2"));
  // With no session row to consult, the given id itself serves as the chat id.
  EXPECT_EQ(call(tool, R"({"action": "history", "session_id": "loose"})"),
            ToolResult::ok("1 messages:\n[m4] user: no session row"));
  // An empty id is taken as given and does not fall back to the current session, which does have
  // messages.
  EXPECT_EQ(call(tool, R"({"action": "history", "session_id": ""})"), ToolResult::ok("No messages in session: "));
}

// The heading counts all 120 messages while the body holds the last 50, m70 to m119, oldest first.
TEST_F(SessionResources, HistoryShowsTheLastFiftyOfAllMessages) {
  const BotTool tool = bare();
  add_session("s1", "", 100);
  for (int i = 0; i < 120; ++i) add_message("chat-s1", "m" + std::to_string(i), "user", "n" + std::to_string(i));
  const std::string text = call(tool, R"({"action": "history"})").content;
  EXPECT_TRUE(text.starts_with("120 messages:\n[m70] user: n70\n")) << text.substr(0, 60);
  EXPECT_TRUE(text.ends_with("\n[m119] user: n119"));
  // Each of the 50 entries is preceded by one line break and none follows the last, so 50 breaks
  // mean 50 entries.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 50);
}

// Clearing a session resets the number in its row from 3 to 0; the messages live apart and can
// still be read.
TEST_F(SessionResources, ClearResetsCountersAndKeepsMessages) {
  const BotTool tool = bare();
  add_session("s1", "", 100);
  add_message("chat-s1", "m1", "user", "kept");
  EXPECT_EQ(call(tool, R"({"resource": "session", "action": "clear"})"), ToolResult::ok("Cleared session: s1"));
  EXPECT_EQ(db.int64("SELECT message_count FROM sessions WHERE id = 's1'"), 0);
  EXPECT_EQ(call(tool, R"({"action": "history"})"), ToolResult::ok("1 messages:\n[m1] user: kept"));
  // Added after the clear with its count at 3, this session shows that a reset of the current one
  // leaves others alone.
  add_session("s2", "", 100);
  EXPECT_EQ(call(tool, R"({"action": "reset"})"), ToolResult::ok("Session context has been reset."));
  EXPECT_EQ(db.int64("SELECT message_count FROM sessions WHERE id = 's2'"), 3);
}

// Sessions are searched from the most recently updated, so hits in "new" come before those in
// "old".
TEST_F(SessionResources, QuerySearchesRecentSessionsCaseFolded) {
  const BotTool tool = bare();
  add_session("old", "", 100);
  add_session("new", "", 200);
  add_message("chat-old", "o1", "user", "deployment done");
  // The accented capital is here because SQLite's built-in case folding covers ASCII letters only;
  // finding it with "à Paris" needs wider folding.
  add_message("chat-old", "o2", "user", "Rendez-vous À PARIS");
  add_message("chat-new", "n1", "assistant", "Deploy failed");
  // The word searched for lies beyond the clipping point, so a hit proves that the full message is
  // searched and only the reply is shortened.
  add_message("chat-new", "n2", "user", long_message() + " deploy");
  add_message("chat-new", "n3", "user", "unrelated");
  const std::string cut150 = std::string(149, 'x') + "...";
  struct Case {
    const char* input;
    ToolResult expected;
  };
  // A limit of 0 still returns one hit, 2 stops after the second, and -1 returns all three. The
  // fraction counts as absent and the default limit is wide enough for all three.
  const Case cases[] = {
      {R"({"action": "query"})", ToolResult::error("query is required for cross-session search")},
      {R"({"action": "query", "query": "DEPLOY", "limit": 0})",
       ToolResult::ok("Found 1 messages:\n- [new] assistant: Deploy failed")},
      {R"({"action": "query", "query": "DEPLOY", "limit": 2})",
       ToolResult::ok("Found 2 messages:\n- [new] assistant: Deploy failed\n- [new] user: " + cut150)},
      {R"({"action": "query", "query": "DEPLOY", "limit": -1})",
       ToolResult::ok("Found 3 messages:\n- [new] assistant: Deploy failed\n- [new] user: " + cut150 +
                      "\n- [old] user: deployment done")},
      {R"({"action": "query", "query": "DEPLOY", "limit": 10.5})",
       ToolResult::ok("Found 3 messages:\n- [new] assistant: Deploy failed\n- [new] user: " + cut150 +
                      "\n- [old] user: deployment done")},
      {R"({"action": "query", "query": "nowhere"})", ToolResult::ok("No messages found matching: nowhere")},
      {R"({"action": "query", "query": "à Paris"})",
       ToolResult::ok("Found 1 messages:\n- [old] user: Rendez-vous À PARIS")},
      {R"({"resource": "session", "action": "find"})",
       ToolResult::error("Unknown session action: find. Available: list, history, status, clear, query")},
  };
  for (const Case& c : cases) EXPECT_EQ(call(tool, c.input), c.expected) << c.input;
}

// The messages are stored under the context's session key and no session row is added, so the
// summary does not depend on one.
TEST_F(SessionResources, ContextSummaryCountsTheConversation) {
  const BotTool tool = bare();
  EXPECT_EQ(call(tool, R"({"action": "summary"})"),
            ToolResult::ok("Session: s1\nMessages: 0 (0 user, 0 assistant, 0 tool)\nLast user message: -"));
  add_message("key-1", "m1", "user", "first");
  add_message("key-1", "m2", "assistant", "a");
  add_message("key-1", "m3", "tool", "t");
  // The accented letter takes bytes 99 and 100, so a cut at 100 moves back and keeps the 99 q's.
  add_message("key-1", "m4", "user", std::string(99, 'q') + "\u00e9!");
  // A system message has no figure of its own: 2 + 1 + 1 gives 4, while the total says 5.
  add_message("key-1", "m5", "system", "s");
  EXPECT_EQ(call(tool, R"({"action": "summary"})"),
            ToolResult::ok("Session: s1\nMessages: 5 (2 user, 1 assistant, 1 tool)\nLast user message: " +
                           std::string(99, 'q') + "..."));
  EXPECT_EQ(call(tool, R"({"resource": "context", "action": "list"})"),
            ToolResult::error("Unknown context action: list. Available: summary, reset, compact"));
}

// Without a service the tool builds a text from the enabled rows; with one, the service's answer
// replaces that text entirely.
TEST_F(SessionResources, AdvisorsListAndDeliberate) {
  const BotTool tool = bare();
  db.exec("DELETE FROM advisors");  // the ones installed with the schema
  EXPECT_EQ(call(tool, R"({"resource": "advisors", "action": "list"})"), ToolResult::ok("No advisors configured."));
  // The blanks test the substitutes: an empty description is listed as "-", an empty role becomes
  // "advisor" and an empty persona "general advisor". Priority 9 puts Planner ahead of Critic with
  // 5, although it was added later.
  ASSERT_TRUE(db::queries::create_advisor(db.pool(), "Critic", "", "", 5, "", 30));
  ASSERT_TRUE(db::queries::create_advisor(db.pool(), "Planner", "strategist", "plans ahead", 9, "a planner", 30));
  // Disabled advisors are still listed, but a deliberation treats them as if there were none.
  db.exec("UPDATE advisors SET enabled = 0");
  EXPECT_EQ(call(tool, R"({"resource": "advisors", "action": "list"})"),
            ToolResult::ok("2 advisors:\n- Planner [disabled] \u2014 plans ahead\n- Critic [disabled] \u2014 -"));
  EXPECT_EQ(call(tool, R"({"action": "deliberate", "task": "t"})"),
            ToolResult::ok("No advisors configured. Proceeding with own judgment on: t"));
  db.exec("UPDATE advisors SET enabled = 1");
  EXPECT_EQ(call(tool, R"({"action": "deliberate", "task": "ship it"})"),
            ToolResult::ok("Advisor deliberation for: ship it\n\n**Planner** (strategist): Consider this task from the "
                           "perspective of a planner.\n\n**Critic** (advisor): Consider this task from the perspective "
                           "of general advisor.\n\nSynthesize these perspectives to form your approach."));
  EXPECT_EQ(call(tool, R"({"action": "deliberate"})"),
            ToolResult::error("task description is required for advisor deliberation"));

  const BotTool served = full();
  EXPECT_EQ(call(served, R"({"action": "deliberate", "task": "t"})"), ToolResult::ok("merged"));
  // An empty answer from the service reads as having no advisors, even though two enabled rows are
  // in the table at this point.
  deliberator->answer = std::string();
  EXPECT_EQ(call(served, R"({"action": "deliberate", "task": "t"})"),
            ToolResult::ok("No advisors configured. Proceeding with own judgment on: t"));
  // A failing service is reported, not replaced by the table's perspectives.
  deliberator->answer = std::unexpected(std::string("no AI providers configured"));
  EXPECT_EQ(call(served, R"({"action": "deliberate", "task": "t"})"),
            ToolResult::error("Advisor deliberation failed: no AI providers configured"));
}

// nlohmann::json keeps object keys sorted, so the reply can be compared as plain text whatever
// order the input used.
TEST_F(SessionResources, AskAnswersCompactSortedJson) {
  const BotTool tool = bare();
  struct Case {
    const char* input;
    ToolResult expected;
  };
  // Options are passed through unchanged in kind, so an object is accepted as well as an array;
  // its keys come out sorted, "a" before "z". An empty text is refused like a missing one.
  const Case cases[] = {
      {R"({"action": "select", "text": "Pick one", "options": ["a", "b"]})",
       ToolResult::ok(
           R"({"action":"select","awaitingResponse":true,"options":["a","b"],"text":"Pick one","type":"ask"})")},
      {R"({"resource": "ask", "action": "prompt", "text": "Name?", "options": {"z": 1, "a": null}})",
       ToolResult::ok(
           R"({"action":"prompt","awaitingResponse":true,"options":{"a":null,"z":1},"text":"Name?","type":"ask"})")},
      {R"({"resource": "ask", "action": "choose", "text": "x"})",
       ToolResult::error("Unknown ask action: choose. Available: prompt, confirm, select")},
      {R"({"action": "select", "text": ""})", ToolResult::error("text is required for ask operations")},
  };
  for (const Case& c : cases) EXPECT_EQ(call(tool, c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace vexo::tools::bot::test

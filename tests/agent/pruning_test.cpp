/*
 * Checks the steps that keep a chat history small enough for a model request: estimating tokens,
 * splitting history into an older part and a recent window, summarising the older part and
 * trimming bulky tool results inside the window. Histories are built in memory with ids that
 * follow their position, so a split can be checked as a range of ids and a trim as a list of
 * indexes. The limits work on estimated tokens, about a quarter of the byte count, which is why
 * many messages here are just long runs of one letter.
 */
#include "agent/pruning.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vexo::agent::pruning {
namespace {

using db::queries::ChatMessage;

// A message created exactly at this time already belongs to the current run; short_history()
// relies on that. The default created_at of 500 in prune_msg() places a message in an earlier run.
constexpr std::int64_t kCutoff = 1000;  // the run's start

ChatMessage prune_msg(std::string id, std::string role, std::string content = "hi", std::int64_t created_at = 500) {
  ChatMessage m;
  m.id = std::move(id);
  m.chat_id = "chat";
  m.role = std::move(role);
  m.content = std::move(content);
  m.created_at = created_at;
  return m;
}

// n short user messages with ids m0..m(n-1); the newest `during_run` of them were created in the current run.
std::vector<ChatMessage> short_history(std::size_t n, std::size_t during_run = 0) {
  std::vector<ChatMessage> out;
  for (std::size_t i = 0; i < n; ++i) {
    // Adding during_run to i, rather than subtracting it from n, keeps the unsigned arithmetic
    // from wrapping. With n = 25 and during_run = 22, m3 is the first message of the current run,
    // since 3 + 22 = 25.
    out.push_back(prune_msg("m" + std::to_string(i), "user", "hi", i + during_run >= n ? kCutoff : kCutoff - 1));
  }
  return out;
}

std::vector<std::string> ids(const std::vector<ChatMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.id);
  return out;
}

// The range is half open, so equal bounds give an empty list; the cases with nothing older depend
// on this.
std::vector<std::string> id_range(std::size_t from, std::size_t to) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < to; ++i) out.push_back("m" + std::to_string(i));
  return out;
}

TEST(EstimateTokens, CountsTextBytesAndInlineImages) {
  struct Case {
    ChatMessage message;
    std::uint64_t tokens;
  };
  // Tool calls and tool results count towards the size together with the content.
  ChatMessage with_json = prune_msg("a", "assistant", "abcd");
  with_json.tool_calls = "[]";
  with_json.tool_results = "[{}]";
  const std::vector<Case> cases = {
      {prune_msg("a", "user", ""), 0},
      {prune_msg("a", "user", "abc"), 0},
      {with_json, 2},                                                  // 4 + 2 + 4 = 10 bytes
      {prune_msg("a", "user", "see data:image/png;base64,AA"), 2007},  // (28 + 8000) / 4
      {prune_msg("a", "user", "data:image"), 2},
  };
  for (const auto& c : cases) EXPECT_EQ(estimate_tokens(c.message), c.tokens) << c.message.content;
  // Rounding happens per message before the sum: two messages of 10 bytes give 2 + 2 = 4, whereas
  // 20 bytes divided once would give 5.
  EXPECT_EQ(estimate_tokens(std::vector<ChatMessage>{with_json, with_json}), 4U);
}

TEST(SplitHistory, KeepsTheNewestTwentyOfEarlierRunsAndAllOfThisRun) {
  struct Case {
    const char* name;
    std::vector<ChatMessage> history;
    std::size_t older;
  };
  // The limit of twenty holds for earlier runs only. With 22 messages of this run in a history of
  // 25, the window is already past twenty, so none of the three earlier ones is added; with 30 of
  // this run, all 30 stay.
  const std::vector<Case> cases = {
      {"fifteen short messages all fit", short_history(15), 0},
      {"fifteen short messages of this run", short_history(15, 15), 0},
      {"twenty-five of earlier runs: the newest twenty", short_history(25), 5},
      {"twenty-two of this run all stay", short_history(25, 22), 3},
      {"the whole history of this run stays", short_history(30, 30), 0},
  };
  for (const auto& c : cases) {
    const auto split = split_history(c.history, kCutoff);
    EXPECT_EQ(ids(split.older), id_range(0, c.older)) << c.name;
    EXPECT_EQ(ids(split.recent), id_range(c.older, c.history.size())) << c.name;
  }
}

TEST(SplitHistory, StopsAtTheTokenLimit) {
  // 60000 bytes are 15000 tokens: the third newest pushes the total over 40000 and ends the window.
  std::vector<ChatMessage> history;
  for (int i = 0; i < 5; ++i) history.push_back(prune_msg("m" + std::to_string(i), "user", std::string(60000, 'x')));
  // The two newest messages add up to 30000 tokens and fit; one more would make 45000. All five
  // predate the cutoff, so none is kept merely for belonging to this run.
  const auto split = split_history(history, kCutoff);
  EXPECT_EQ(ids(split.recent), id_range(3, 5));
  EXPECT_EQ(ids(split.older), id_range(0, 3));
}

// A tool result without the call it answers makes no sense to a model, so when the window would
// open on a result, its start moves back until it reaches a message that carries none.
TEST(SplitHistory, WindowNeverStartsWithAToolResult) {
  auto history = short_history(25);
  // Twenty of 25 messages would start the window at m5. As m5 is a tool message, the start moves
  // to m4, which holds the call, and the window grows to 21.
  history[4].role = "assistant";
  history[4].tool_calls = R"([{"id":"a","name":"web","input":{}}])";
  history[5].role = "tool";  // the oldest message of a twenty-message window
  history[5].tool_results = R"([{"tool_call_id":"a"}])";
  auto split = split_history(history, kCutoff);
  EXPECT_EQ(ids(split.recent), id_range(4, 25));

  // A user message carrying results counts as a result too; "[]" does not.
  history = short_history(25);
  history[5].tool_results = R"([{"tool_call_id":"a"}])";
  // An empty array must not count as a result; if it did, the start would slide past m4 to m3.
  history[4].tool_results = "[]";
  split = split_history(history, kCutoff);
  EXPECT_EQ(ids(split.recent), id_range(4, 25));

  // Results all the way down: the window takes the whole history.
  history = short_history(25);
  // With m0 to m5 all tool messages, the backward walk finds no better start and has to stop at
  // index 0.
  for (std::size_t i = 0; i <= 5; ++i) history[i].role = "tool";
  split = split_history(history, kCutoff);
  EXPECT_TRUE(split.older.empty());
  EXPECT_EQ(split.recent.size(), 25U);
}

TEST(SplitHistory, AnOversizedNewestMessageIsStillSent) {
  auto history = short_history(3);
  // 200000 bytes are 50000 tokens, over the 40000 limit by themselves. The newest message is kept
  // anyway, or nothing would be left to send, and the two short ones before it go to the older
  // part.
  history[2].content = std::string(200000, 'x');
  auto split = split_history(history, kCutoff);
  EXPECT_EQ(ids(split.recent), id_range(2, 3));
  EXPECT_EQ(ids(split.older), id_range(0, 2));

  // When that message is a tool result, its call comes along.
  history[1].role = "assistant";
  history[1].tool_calls = R"([{"id":"a","name":"file","input":{}}])";
  history[2].role = "tool";
  history[2].content.clear();
  // The bulk now sits in tool_results instead of content. The limit is exceeded as before, yet m1
  // is kept too, because the window may not open on a result.
  history[2].tool_results = R"([{"tool_call_id":"a","content":")" + std::string(200000, 'x') + R"("}])";
  split = split_history(history, kCutoff);
  EXPECT_EQ(ids(split.recent), id_range(1, 3));
}

TEST(BuildContextSummary, ListsObjectiveRequestsAndTools) {
  std::vector<ChatMessage> older = {prune_msg("1", "user", "hello"), prune_msg("2", "assistant", "ok"),
                                    prune_msg("3", "user", "deploy it"), prune_msg("4", "assistant", "")};
  older[1].tool_calls = R"([{"id":"a","name":"web"},{"id":"b","name":"shell"}])";
  // A tool is listed once, in order of first use, so the second "web" adds nothing. A call with no
  // name, a name that is not a string and an array element that is not an object are skipped
  // without spoiling the rest.
  older[3].tool_calls = R"([{"id":"c","name":"web"},{"id":"d"},{"id":"e","name":5},"x"])";
  EXPECT_EQ(build_context_summary(older, "Ship the release"),
            "Active objective: Ship the release\nUser requests: hello; deploy it\nTools used: web, shell");

  // Cutting at 200 bytes would land inside the last character in both strings, so the cut moves
  // back to where that character starts: 199 bytes remain of the first and 198 of the second.
  const std::string multibyte_at_200 = std::string(199, 'a') + "\xC3\xA9" + "tail";  // é spans bytes 199-200
  const std::string euro_at_199 = std::string(198, 'a') + "\xE2\x82\xAC" + "tail";   // € spans bytes 198-200
  struct Case {
    const char* name;
    std::vector<ChatMessage> older;
    std::string objective;
    std::string summary;
  };
  // Tool calls that do not parse as JSON contribute no tool names and raise no error.
  ChatMessage unparsable_calls = prune_msg("x", "assistant", "");
  unparsable_calls.tool_calls = "[{";
  ChatMessage user_with_calls = prune_msg("y", "user", "run it");
  user_with_calls.tool_calls = R"([{"name":"os"}])";
  // A part with nothing to say drops its whole line, label included. Roles are compared exactly,
  // so the message from "User" is not a request.
  const std::vector<Case> cases = {
      {"nothing to say", {prune_msg("1", "assistant", "text"), unparsable_calls}, "", ""},
      {"objective only", {}, "Find it", "Active objective: Find it"},
      {"empty user messages are skipped", {prune_msg("1", "user", ""), prune_msg("2", "User", "no")}, "", ""},
      {"tool calls count on assistant messages only", {user_with_calls}, "", "User requests: run it"},
      {"a long request is cut at 200 bytes",
       {prune_msg("1", "user", std::string(250, 'r'))},
       "",
       "User requests: " + std::string(200, 'r') + "..."},
      {"exactly 200 bytes stay whole",
       {prune_msg("1", "user", std::string(200, 'r'))},
       "",
       "User requests: " + std::string(200, 'r')},
      {"a cut never splits a character",
       {prune_msg("1", "user", multibyte_at_200), prune_msg("2", "user", euro_at_199)},
       "",
       "User requests: " + std::string(199, 'a') + "...; " + std::string(198, 'a') + "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(build_context_summary(c.older, c.objective), c.summary) << c.name;
}

TEST(BuildContextSummary, StaysBoundedAndKeepsTheNewestRequests) {
  // This input is far too large in all three parts at once: a 5000-byte objective, 200 requests
  // and 300 distinct tool names. A request here has at most 161 bytes, so the 200-byte cut does
  // not touch it and only the line limit can drop requests.
  std::vector<ChatMessage> older;
  std::string calls = "[";
  for (int i = 0; i < 300; ++i) {
    calls += (i ? "," : "") + std::string(R"({"id":"c","name":"mcp__server__tool_)") + std::to_string(i) + "\"}";
  }
  calls += "]";
  for (int i = 0; i < 200; ++i) {
    older.push_back(prune_msg("u" + std::to_string(i), "user", "request " + std::to_string(i) + std::string(150, '.')));
    older.push_back(prune_msg("a" + std::to_string(i), "assistant", ""));
    older.back().tool_calls = calls;
  }
  const std::string summary = build_context_summary(older, std::string(5000, 'o'));
  EXPECT_LE(summary.size(), kSummaryMaxBytes);

  std::vector<std::string> lines;
  // Splits on newlines and also keeps the text after the last one. A trailing newline in the
  // summary would therefore show up as a fourth, empty line and fail the count below.
  for (std::size_t from = 0;;) {
    const std::size_t nl = summary.find('\n', from);
    lines.push_back(summary.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  ASSERT_EQ(lines.size(), 3U);
  // The label "Active objective: " takes 18 bytes and the dots take 3, so 21 bytes are taken off
  // and the line fills its limit exactly.
  EXPECT_EQ(lines[0], "Active objective: " + std::string(kSummaryLineMaxBytes - 21, 'o') + "...");
  EXPECT_TRUE(lines[1].starts_with("User requests: request ")) << lines[1].substr(0, 40);
  EXPECT_TRUE(lines[1].ends_with("request 199" + std::string(150, '.'))) << "the newest request is kept";
  EXPECT_EQ(lines[1].find("request 0."), std::string::npos) << "the oldest request makes room";
  // Tools give way at the other end from requests: the first names stay, and the list ends where
  // the line is full.
  EXPECT_TRUE(lines[2].starts_with("Tools used: mcp__server__tool_0, mcp__server__tool_1, "));
  EXPECT_LE(lines[2].size(), kSummaryLineMaxBytes);
}

// An assistant message calling `tool` (and then any further tools) followed by its tool message, whose
// results text is exactly result_bytes long.
void add_call_and_result(std::vector<ChatMessage>& out, const std::string& tool, std::size_t result_bytes,
                         const std::string& more_calls = "") {
  // The size before the push numbers the pair. Starting from an empty vector, the calls sit at
  // even indexes and the results at odd ones, and the result at index 3 answers call "c2".
  const std::string n = std::to_string(out.size());
  ChatMessage call = prune_msg("a" + n, "assistant", "");
  call.tool_calls = R"([{"id":"c)" + n + R"(","name":")" + tool + R"(","input":{}})" + more_calls + "]";
  out.push_back(call);
  ChatMessage result = prune_msg("t" + n, "tool", "");
  const std::string head = R"([{"tool_call_id":"c)" + n + R"(","content":")";
  // The 3 bytes subtracted are the closing quote, brace and bracket. result_bytes must be at least
  // head.size() + 3, about 37 for a two-digit number; anything smaller wraps the unsigned
  // subtraction and asks for an enormous string.
  result.tool_results = head + std::string(result_bytes - head.size() - 3, 'x') + "\"}]";
  result.token_estimate = static_cast<std::int64_t>(result_bytes / 4);
  out.push_back(result);
}

std::vector<std::size_t> trimmed_positions(const std::vector<ChatMessage>& messages) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].content.starts_with("[trimmed: ")) out.push_back(i);
  }
  return out;
}

// Age is the distance from the end of the window: index 7 of 14 messages has age 7. Being over
// budget lowers the age at which a result may be trimmed, so more of them go.
TEST(PruneMessages, TrimsOldLargeResultsByAgeAndBudget) {
  std::vector<ChatMessage> window;
  for (int i = 0; i < 7; ++i) add_call_and_result(window, "web", 20000);  // tool messages at 1, 3, ..., 13
  const std::uint64_t total = estimate_tokens(window);

  const auto within = prune_messages(window, total + 1);
  EXPECT_EQ(trimmed_positions(within), (std::vector<std::size_t>{1, 3, 5, 7}));  // ages 13, 11, 9, 7
  // A total equal to the budget already counts as over it; one token more of budget was enough to
  // stay under in the call above.
  const auto over = prune_messages(window, total);
  EXPECT_EQ(trimmed_positions(over), (std::vector<std::size_t>{1, 3, 5, 7, 9, 11}));  // down to age 3

  const ChatMessage& trimmed = over[3];
  EXPECT_EQ(trimmed.content, "[trimmed: web result]");
  // The marker takes the place of the result text in both fields, but the call id survives, so the
  // result still answers its call.
  EXPECT_EQ(trimmed.tool_results, R"([{"content":"[trimmed: web result]","is_error":false,"tool_call_id":"c2"}])");
  EXPECT_EQ(trimmed.token_estimate, 10);
  EXPECT_EQ(trimmed.id, window[3].id);
  EXPECT_EQ(trimmed.role, "tool");
  EXPECT_EQ(trimmed.created_at, window[3].created_at);
  EXPECT_EQ(over[2], window[2]) << "the calls stay as they were";
  // The newest result is just as large, but at age 1 it is too young to trim even over budget.
  EXPECT_EQ(over[13], window[13]);
}

TEST(PruneMessages, LeavesTheWindowAloneWhenLittleIsGained) {
  struct Case {
    const char* name;
    std::size_t pairs;
    std::size_t result_bytes;
    bool over_budget;
  };
  // These cases fail for different reasons. Five results are too few, while the six of a later
  // test are enough. In the second case, a 1000-byte result is 250 tokens and its marker 10, so
  // five trims save 5 x 240 = 1200, which is not worth it. In the third, there are plenty of old
  // results, but each one is too small.
  const std::vector<Case> cases = {
      {"five candidates, however large", 5, 100000, true},
      {"five trimmable results save 1200 tokens", 8, 1000, false},
      {"results under 400 bytes are never trimmed", 40, 399, true},
  };
  for (const auto& c : cases) {
    std::vector<ChatMessage> window;
    for (std::size_t i = 0; i < c.pairs; ++i) add_call_and_result(window, "shell", c.result_bytes);
    // A budget of 0 puts any window over budget, while one token above the estimate keeps it just
    // under.
    const std::uint64_t budget = c.over_budget ? 0 : estimate_tokens(window) + 1;
    EXPECT_EQ(prune_messages(window, budget), window) << c.name;
  }
}

TEST(PruneMessages, OnlyResultsOfBulkyToolsNamedFirstAreCandidates) {
  std::vector<ChatMessage> window;
  add_call_and_result(window, "agent", 20000, R"(,{"id":"w","name":"web","input":{}})");  // 1: first call decides
  add_call_and_result(window, "Web", 20000);                                              // 3: exact names only
  for (const char* tool : {"os", "web", "file", "shell", "system"}) add_call_and_result(window, tool, 20000);
  // 15: the nearest assistant message has no calls, so the result behind it is no candidate.
  window.push_back(prune_msg("plain", "assistant", "thinking"));
  window.push_back(window[13]);
  window.back().id = "after-plain";
  // These three also raise the number of results from listed tools from five to eight; five alone
  // would leave the window untouched, as the test before shows.
  for (int i = 0; i < 3; ++i) add_call_and_result(window, "os", 60);  // young, keeps the old ones old enough

  const auto pruned = prune_messages(window, 0);
  EXPECT_EQ(trimmed_positions(pruned), (std::vector<std::size_t>{5, 7, 9, 11, 13}));
  EXPECT_EQ(pruned[5].content, "[trimmed: os result]");
  EXPECT_EQ(pruned[13].content, "[trimmed: system result]");
}

TEST(PruneMessages, TrimsEveryResultElementAndUnreadableResults) {
  std::vector<ChatMessage> window;
  for (int i = 0; i < 6; ++i) add_call_and_result(window, "file", 20000);
  // Four elements go in and four come out, in the same order. The number 7 and the element whose
  // id is not a string get an empty id instead of being dropped.
  window[1].tool_results = R"([{"tool_call_id":"p"},7,{"tool_call_id":3},{"tool_call_id":"q","content":")" +
                           std::string(20000, 'y') + "\"}]";
  window[3].tool_results = std::string(20000, 'z');  // not JSON
  window[5].role = "assistant";                      // results on an assistant message count as well
  // Two more messages raise the age of the result at index 11 from 1 to 3, just old enough to be
  // trimmed over budget.
  window.push_back(prune_msg("u", "user", "next"));
  window.push_back(prune_msg("u2", "user", "next"));

  const auto pruned = prune_messages(window, 0);
  EXPECT_EQ(trimmed_positions(pruned), (std::vector<std::size_t>{1, 3, 5, 7, 9, 11}));
  const std::string marker = R"("content":"[trimmed: file result]","is_error":false,)";
  EXPECT_EQ(pruned[1].tool_results, "[{" + marker + R"("tool_call_id":"p"},{)" + marker + R"("tool_call_id":""},{)" +
                                        marker + R"("tool_call_id":""},{)" + marker + R"("tool_call_id":"q"}])");
  // Text that is not JSON has no elements to keep, so one marker element with an empty id replaces
  // it whole.
  EXPECT_EQ(pruned[3].tool_results, "[{" + marker + R"("tool_call_id":""}])");
}

}  // namespace
}  // namespace vexo::agent::pruning

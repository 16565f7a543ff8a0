/*
 * Feeds hand-written event-stream bodies to SseReader and compares what it emits with expected
 * lists. The sse_ builders make the chunk text, sse_read pushes the blocks through a fresh reader
 * and then calls finish, and sse_describe flattens each StreamEvent to a string, so a whole run
 * compares as one vector. Text is expected as soon as it is read, while tool calls and metadata
 * are held back until the stream ends. Later tests drive the reader by hand or capture the log
 * where the event list alone can't show the behavior.
 */
#include "ai/providers/openai_sse_reader.hpp"

#include <gtest/gtest.h>

#include "common/log.hpp"

namespace vexo::ai::providers::openai {
namespace {

// One data line carrying a chunk with the given choices.
std::string sse_chunk(const std::string& choices, const std::string& extra = "") {
  // The extra text lands between "model" and "choices", so it must be empty or bring its own
  // trailing comma, as in "service_tier":"turbo", in the table below.
  return R"(data: {"id":"c","object":"chat.completion.chunk","created":1,"model":"m",)" + extra + R"("choices":)" +
         choices + "}\n\n";
}
std::string sse_text(const std::string& text) {
  // The text is pasted in without JSON escaping, so a quote or backslash in it would break the
  // chunk. This also lets a raw invalid byte through, which a JSON dump would refuse by default.
  return sse_chunk(R"([{"index":0,"delta":{"content":")" + text + "\"}}]");
}
std::string sse_finish(const char* reason) {
  return sse_chunk(R"([{"index":0,"delta":{},"finish_reason":")" + std::string(reason) + "\"}]");
}
// A null id, name or arguments leaves that key out, as in a continuation fragment: sse_call(5,
// nullptr, nullptr, "1}") carries {"index":5,"function":{"arguments":"1}"}}.
std::string sse_call(int index, const char* id, const char* name, const char* arguments) {
  std::string fragment = R"({"index":)" + std::to_string(index);
  if (id != nullptr) fragment += R"(,"id":")" + std::string(id) + "\"";
  fragment += R"(,"function":{)";
  if (name != nullptr) fragment += R"("name":")" + std::string(name) + "\"";
  // The comma is needed only after a name. Dumping the arguments as a JSON string escapes their
  // quotes, so an unfinished piece such as {"a": can travel inside a well-formed chunk.
  if (arguments != nullptr)
    fragment += std::string(name != nullptr ? "," : "") + R"("arguments":)" + nlohmann::json(arguments).dump();
  fragment += "}}";
  return sse_chunk(R"([{"index":0,"delta":{"tool_calls":[)" + fragment + "]}}]");
}

// Events in a compact, comparable form.
std::string sse_describe(const StreamEvent& event) {
  switch (event.kind) {
    case StreamEventKind::Text:
      return "text:" + event.text;
    case StreamEventKind::ToolCall:
      return "call:" + event.tool_call->id + ":" + event.tool_call->name + ":" + event.tool_call->input.dump();
    case StreamEventKind::Error:
      return "error:" + event.error.value_or("?");
    case StreamEventKind::Done: {
      std::string out = "done";
      // Metadata is appended only when present, so "done" (none arrived) and "done:{}" (an empty
      // map arrived) stay distinct.
      if (event.metadata) out += ":" + nlohmann::json(*event.metadata).dump();
      return out;
    }
    default:
      // An event of another kind becomes a string that matches no expectation, so it fails the
      // comparison instead of vanishing.
      return "unexpected kind " + std::to_string(static_cast<int>(event.kind));
  }
}

struct SseRun {
  std::vector<std::string> events;
  bool wanted_more = true;  // what the last feed answered
};

SseRun sse_read(const std::vector<std::string>& blocks, std::optional<std::string> read_error = std::nullopt) {
  SseRun run;
  SseReader reader([&run](StreamEvent event) { run.events.push_back(sse_describe(event)); });
  for (const auto& block : blocks) run.wanted_more = reader.feed(block);
  // finish runs even when a block already ended the stream; the expected lists hold a single done,
  // so it must not emit a second one.
  reader.finish(read_error);
  return run;
}

using Events = std::vector<std::string>;

// Each case gets its own reader, and the full list must match, so an extra, missing or reordered
// event fails it. The "never" texts stand behind a [DONE], a finish reason or an error and show
// that nothing after the end is read.
TEST(OpenAiSseReaderTest, EventSequences) {
  // With several choices in one chunk, text goes out choice by choice and the calls follow at the
  // end. The finish reason in choice 1 ends the reading, so "C" from choice 2 is dropped although
  // it sits in the same chunk.
  const struct {
    const char* name;
    // In the comments case, substr(6) cuts "data: " off a chunk and "data:" is put back without
    // the blank, so "x" is not read as data and only "y" comes out.
    std::vector<std::string> blocks;
    // In the metadata case, trace "2" survives because the two later values are not accepted: 7 is
    // no object, and {"trace":"3","n":1} holds a number. A rejected value leaves the earlier one
    // in place.
    Events events;
  } cases[] = {
      {"text then [DONE]", {sse_text("Hel") + sse_text("lo") + "data: [DONE]\n\n"}, {"text:Hel", "text:lo", "done"}},
      {"no [DONE], no finish: ends with the body", {sse_text("a")}, {"text:a", "done"}},
      {"empty body", {}, {"done"}},
      {"last line without a line feed is ignored", {sse_text("a") + "data: [DONE]"}, {"text:a", "done"}},
      {"content and finish reason in one choice: text first",
       {sse_chunk(R"([{"index":0,"delta":{"content":"end"},"finish_reason":"stop"}])") + sse_text("never")},
       {"text:end", "done"}},
      {"a newer finish reason also ends the reading", {sse_finish("eos") + sse_text("never")}, {"done"}},
      {"usage figures produce no event",
       {sse_text("a") +
        sse_chunk(
            "[]",
            R"("usage":{"prompt_tokens":10,"completion_tokens":2,"total_tokens":12,"prompt_tokens_details":{"cached_tokens":4}},)") +
        "data: [DONE]\n"},
       {"text:a", "done"}},
      {"empty content and comments, ids, events and \"data:\" without blank are nothing",
       {": keep-alive\nid: 7\nevent: message\nretry: 10\n" + sse_text("") + "data:" + sse_text("x").substr(6) +
        sse_text("y")},
       {"text:y", "done"}},
      {"a chunk that does not read is skipped with its text",
       {sse_chunk(R"([{"index":0,"delta":{"content":"lost","tool_calls":[{"id":"x"}]}}])") + sse_text("kept")},
       {"text:kept", "done"}},
      {"newer values of ignored fields keep the text",
       {sse_chunk(R"([{"index":0,"delta":{"role":"critic","content":"kept"}}])", R"("service_tier":"turbo",)")},
       {"text:kept", "done"}},
      {"two choices share the calls; the first finish ends",
       {sse_chunk(
           R"([{"index":0,"delta":{"content":"A","tool_calls":[{"index":0,"id":"c0","function":{"name":"f","arguments":"{}"}}]}},)"
           R"({"index":1,"delta":{"content":"B","tool_calls":[{"index":1,"id":"c1","function":{"name":"g"}}]},"finish_reason":"stop"},)"
           R"({"index":2,"delta":{"content":"C"}}])")},
       {"text:A", "text:B", "call:c0:f:{}", "call:c1:g:{}", "done"}},
      {"error object after text and a call",
       {sse_text("partial") + sse_call(0, "c0", "f", "{\"a\":1}") +
        R"(data: {"error":{"message":"overloaded","code":"server_error","type":"server"}})"
        "\n" +
        sse_text("never")},
       {"text:partial", "error:overloaded", "call:c0:f:{\"a\":1}", "done"}},
      {"error that is not an object", {"data: {\"error\":\"boom\"}\n"}, {"error:unknown provider error", "done"}},
      {"null error", {"data: {\"error\":null}\n"}, {"error:unknown provider error", "done"}},
      {"provider metadata: the last valid object wins",
       {"data: {\"provider_metadata\":{\"trace\":\"1\"}}\n" + sse_text("a") +
        "data: {\"provider_metadata\":{\"trace\":\"2\"}}\n" + "data: {\"provider_metadata\":7}\n" +
        "data: {\"provider_metadata\":{\"trace\":\"3\",\"n\":1}}\n"},
       {"text:a", "done:{\"trace\":\"2\"}"}},
      {"empty provider metadata is an empty map", {"data: {\"provider_metadata\":{}}\n"}, {"done:{}"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sse_read(c.blocks).events, c.events) << c.name;
}

// Fragments are gathered per index and sent in index order at the end. Index 2 receives {"q" then
// : then true} and comes out as {"q":true}, ahead of index 5, which started first.
TEST(OpenAiSseReaderTest, ToolCallsGatheredAcrossFragments) {
  // Appending stops once the gathered text is a complete object, so a repeated {"x":1} does not
  // spoil it. A later piece such as 12 is valid JSON by itself, yet must be appended, giving
  // {"n":12}.
  const struct {
    const char* name;
    std::vector<std::string> lines;
    // Unfinished arguments have two outcomes. If the stream simply ends, the call is sent with {};
    // after finish reason length or content_filter it is replaced by an error naming the tool, so
    // a truncated call is not mistaken for one without arguments.
    Events events;
  } cases[] = {
      {"interleaved indexes with gaps come out in index order",
       {sse_call(5, "c5", "second", "{\"p\":"), sse_call(2, "c2", "first", "{\"q\""),
        sse_call(5, nullptr, nullptr, "1}"), sse_call(2, nullptr, nullptr, ":"), sse_call(2, nullptr, nullptr, "true}"),
        sse_finish("tool_calls")},
       {"call:c2:first:{\"q\":true}", "call:c5:second:{\"p\":1}", "done"}},
      {"first name wins, last id wins",
       {sse_call(0, "old", "read", nullptr), sse_call(0, "new", "write", "{}")},
       {"call:new:read:{}", "done"}},
      {"a whole object first closes the arguments; a repeat is ignored",
       {sse_call(0, "c", "f", "{\"x\":1}"), sse_call(0, nullptr, nullptr, "{\"x\":1}")},
       {"call:c:f:{\"x\":1}", "done"}},
      {"fragments that parse alone do not replace what was gathered",
       {sse_call(0, "c", "f", "{\"n\""), sse_call(0, nullptr, nullptr, ":"), sse_call(0, nullptr, nullptr, "12"),
        sse_call(0, nullptr, nullptr, "}")},
       {"call:c:f:{\"n\":12}", "done"}},
      {"arguments that never arrive or never parse give an empty object",
       {sse_call(0, "a", "f", nullptr), sse_call(1, "b", "g", "{\"broken\":")},
       {"call:a:f:{}", "call:b:g:{}", "done"}},
      {"no id or no name: not sent, and no warning either",
       {sse_call(0, nullptr, "f", "{}"), sse_call(1, "b", nullptr, "{}")},
       {"done"}},
      {"two indexes with one id give one call",
       {sse_call(0, "same", "f", "{}"), sse_call(1, "same", "g", "{}")},
       {"call:same:f:{}", "done"}},
      {"cut off by the length limit: an unfinished call is an error, not an empty call",
       {sse_call(0, "ok", "f", "{\"a\":1}"), sse_call(1, "cut", "g", "{\"path\":\"/tm"), sse_finish("length")},
       {"call:ok:f:{\"a\":1}",
        "error:the answer was cut off (finish reason length) before the arguments of tool call \"g\" were complete",
        "done"}},
      {"filtered before any arguments",
       {sse_call(0, "c", "f", nullptr), sse_finish("content_filter")},
       {"error:the answer was cut off (finish reason content_filter) before the arguments of tool call \"f\" were "
        "complete",
        "done"}},
  };
  for (const auto& c : cases) {
    std::string body;
    // The lines are joined into one block, so these cases vary the fragments only; block
    // boundaries are covered by the next test.
    for (const auto& line : c.lines) body += line;
    EXPECT_EQ(sse_read({body}).events, c.events) << c.name;
  }
}

TEST(OpenAiSseReaderTest, EveryChunkBoundaryGivesTheSameEvents) {
  // CRLF line ends, a two-byte and a four-byte character, a tool call and metadata: split at every byte.
  const std::string body = "data: {\"provider_metadata\":{\"k\":\"v\"}}\r\n" + sse_text("caf\xC3\xA9 ") +
                           sse_text("\xF0\x9F\x98\x80") + sse_call(0, "c", "f", "{\"a\":") +
                           sse_call(0, nullptr, nullptr, "[1]}") + "data: [DONE]\r\n";
  // The metadata is the first line of the body but shows up only in the closing done event.
  const Events expected = {"text:caf\xC3\xA9 ", "text:\xF0\x9F\x98\x80", "call:c:f:{\"a\":[1]}", "done:{\"k\":\"v\"}"};
  // Running from 0 to body.size() inclusive also covers an empty first and an empty second block.
  // Splits inside a CRLF pair or a multi-byte character require the reader to keep partial bytes
  // between feed calls.
  for (std::size_t split = 0; split <= body.size(); ++split) {
    ASSERT_EQ(sse_read({body.substr(0, split), body.substr(split)}).events, expected) << "split at " << split;
  }
}

TEST(OpenAiSseReaderTest, InvalidBytesBecomeReplacementCharacters) {
  // The literal is broken after \xFF because b is a hex digit and would otherwise be taken into
  // the escape. 0xFF never occurs in UTF-8, and it becomes U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(sse_read({sse_text("a\xFF"
                               "b")})
                .events,
            (Events{"text:a\xEF\xBF\xBD"
                    "b",
                    "done"}));
}

TEST(OpenAiSseReaderTest, ReadErrorReportsThenSendsWhatWasGathered) {
  // The error passed to finish is reported before the gathered call, and done still closes the
  // list, so a consumer keeps what arrived before the connection broke.
  const auto run = sse_read({sse_text("so far") + sse_call(0, "c", "f", "{}")}, "connection reset");
  EXPECT_EQ(run.events, (Events{"text:so far", "error:stream read error: connection reset", "call:c:f:{}", "done"}));
}

TEST(OpenAiSseReaderTest, StopsWantingTheBodyOnceEndedAndSendsNothingMore) {
  SseRun run;
  SseReader reader([&run](StreamEvent event) { run.events.push_back(sse_describe(event)); });
  EXPECT_TRUE(reader.feed(sse_text("a")));
  // [DONE] takes effect within the block: the text behind it is dropped and feed answers false.
  // Further feeds keep answering false, and the error given to finish adds no event.
  EXPECT_FALSE(reader.feed("data: [DONE]\n" + sse_text("late")));
  EXPECT_FALSE(reader.feed(sse_text("later")));
  reader.finish("read error after the end");
  EXPECT_EQ(run.events, (Events{"text:a", "done"}));
}

TEST(OpenAiSseReaderTest, LogsWhatTheStreamDid) {
  common::log::Capture capture;
  // The numeric id makes the first chunk unreadable, which gives the parse warning. The other two
  // are readable but carry neither text nor calls, which leads to the warning about an empty
  // answer.
  sse_read({"data: {\"id\":1}\n" + sse_text("") + sse_finish("stop")});
  EXPECT_TRUE(capture.contains(common::log::Level::Warn, "failed to parse SSE chunk"));
  EXPECT_TRUE(capture.contains(common::log::Level::Debug, "first stream chunk"));
  EXPECT_TRUE(capture.contains(common::log::Level::Debug, "stream finished"));
  EXPECT_TRUE(capture.contains(common::log::Level::Warn, "stream completed with no text and no tool calls"));
  for (const auto& record : capture.records()) {
    // This holds for every captured record, so a line logged under another target during the run
    // fails the test.
    EXPECT_EQ(record.target, "vexo_ai::providers::openai");
    if (record.message == "stream finished") {
      // The first field holds the reader's own name for the reason, "Stop", not the "stop" that
      // was sent.
      EXPECT_EQ(record.fields.at(0).value, "Stop");
    }
  }
}

}  // namespace
}  // namespace vexo::ai::providers::openai

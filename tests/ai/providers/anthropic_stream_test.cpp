/*
 * Feeds event-stream text to a StreamDecoder and compares the events it reports, each shown as a
 * short line, with an expected list. Bytes go in through feed, which returns false once the stream
 * has ended; finish closes a body that has no more bytes, and fail closes one whose reading broke.
 * The endings differ: message_stop or [DONE] gives done, a body that stops early gives an error
 * and then done, and an error event, invalid UTF-8 or a read failure gives an error alone.
 */
#include "ai/providers/anthropic_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.hpp"

namespace vexo::ai::providers::anthropic {
namespace {

// One line per event, so a whole stream compares as a list of short texts.
std::string show(const StreamEvent& e) {
  // Each case reads only the member that belongs to its kind, so the decoder must set tool_call,
  // usage or error whenever it reports that kind. Kinds not listed become a text that matches no
  // expected list, and so fail the comparison.
  switch (e.kind) {
    case StreamEventKind::Text:
      return "text:" + e.text;
    case StreamEventKind::Thinking:
      return "thinking:" + e.text;
    case StreamEventKind::ToolCall:
      return "tool:" + e.tool_call->id + "," + e.tool_call->name + "," + e.tool_call->input.dump();
    // The order is input, output, cache creation, cache read; expected texts such as usage:7,2,3,4
    // rely on it.
    case StreamEventKind::Usage:
      return "usage:" + std::to_string(e.usage->input_tokens) + "," + std::to_string(e.usage->output_tokens) + "," +
             std::to_string(e.usage->cache_creation_tokens) + "," + std::to_string(e.usage->cache_read_tokens);
    case StreamEventKind::Error:
      return "error:" + *e.error;
    case StreamEventKind::Done:
      // Metadata changes the text, so a done event that carries any fails every case that expects
      // a plain done.
      return e.metadata ? "done+metadata" : "done";
    default:
      return "unexpected kind " + std::to_string(static_cast<int>(e.kind));
  }
}

using Shown = std::vector<std::string>;

// Feeds the chunks and ends the body normally (unless the decoder ended first).
Shown decode(const std::vector<std::string>& chunks) {
  Shown out;
  StreamDecoder decoder([&](StreamEvent e) { out.push_back(show(e)); });
  for (const auto& chunk : chunks) {
    if (!decoder.feed(chunk)) break;
  }
  // Called even after feed returned false, so every case that ends early also checks that finish
  // adds nothing then. On an open stream it reads a last line without a line feed and reports a
  // missing message_stop.
  decoder.finish();
  return out;
}

Shown decode(const std::string& body) { return decode(std::vector<std::string>{body}); }

// The payload must not contain a line feed, because each line is read on its own and a second one
// would lack the data: start.
std::string data(const std::string& payload) { return "data: " + payload + "\n\n"; }

// Must stay above kTextAnswer, which uses it: globals in one source file are initialized in the
// order they are defined.
const std::string kStop = data(R"({"type":"message_stop"})");
// Expected lists put done after this error, unlike the errors in EndingsWithoutDone, which are the
// last event.
const std::string kEof = "error:unexpected eof: the stream ended before message_stop";

// A normal answer as the API frames it: event lines, data lines, blank separators.
const std::string kTextAnswer =
    "event: message_start\n" +
    data(R"({"type":"message_start","message":{"id":"msg_1","role":"assistant","content":[],"model":"m",)"
         R"("usage":{"input_tokens":25,"output_tokens":1}}})") +
    "event: content_block_start\n" +
    data(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") + "event: ping\n" +
    data(R"({"type": "ping"})") +
    data(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hel"}})") +
    data(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"lo ✓ é"}})") +
    data(R"({"type":"content_block_stop","index":0})") +
    data(
        R"({"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"output_tokens":12}})") +
    "event: message_stop\n" + kStop;
// Each usage line holds only what its own event reported, not a running total, so the
// message_delta with 12 output tokens shows 0 for input. The empty text in content_block_start and
// the ping give no event.
const Shown kTextAnswerEvents = {"usage:25,1,0,0", "text:Hel", "text:lo ✓ é", "usage:0,12,0,0", "done"};

TEST(AnthropicStreamTest, TextAnswerGivesUsageTextUsageDone) { EXPECT_EQ(decode(kTextAnswer), kTextAnswerEvents); }

// A chunk may end anywhere, so the decoder has to hold an incomplete line, and check its UTF-8,
// only once the rest has arrived.
TEST(AnthropicStreamTest, AnySplitOfTheBodyGivesTheSameEvents) {
  // Every two-way split, including inside the multi-byte characters of the text deltas and between CR and LF.
  std::string crlf_body;
  for (const char c : kTextAnswer) crlf_body += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const std::string& body : {kTextAnswer, crlf_body}) {
    // Both parts are non-empty at every position. ASSERT stops at the first bad split instead of
    // repeating the failure for the rest.
    for (std::size_t at = 1; at < body.size(); ++at) {
      ASSERT_EQ(decode({body.substr(0, at), body.substr(at)}), kTextAnswerEvents) << "split at " << at;
    }
    std::vector<std::string> bytes;
    for (const char c : body) bytes.emplace_back(1, c);
    EXPECT_EQ(decode(bytes), kTextAnswerEvents) << "byte by byte";
  }
}

// Only lines that start with exactly data: and a space carry a payload, so the message_stop
// without the space is ignored and the text after it still arrives. Blank lines do not group
// anything: two data lines in a row are two events. A carriage return inside a line makes one long
// unreadable payload, which is skipped.
TEST(AnthropicStreamTest, LinesThatCarryNoPayload) {
  const std::string text = data(R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}})");
  const struct {
    std::string name;
    std::string body;
    Shown expected;
  } cases[] = {
      {"comments, ids, retries, events and blanks",
       ": keep-alive\nid: 3\nretry: 10\nevent: content_block_delta\n\n\n" + text + kStop,
       {"text:x", "done"}},
      {"data without its space",
       R"(data:{"type":"message_stop"})"
       "\n" +
           text + kStop,
       {"text:x", "done"}},
      {"a lone carriage return does not end a line",
       "data: {\"type\":\"message_stop\"}\rdata: x\n" + text + kStop,
       {"text:x", "done"}},
      {"consecutive data lines are separate payloads, never joined",
       R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"a"}})"
       "\n"
       R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"b"}})"
       "\n" +
           kStop,
       {"text:a", "text:b", "done"}},
      {"[DONE] ends the stream even with more to come", text + "data: [DONE]\n" + text + kStop, {"text:x", "done"}},
      {"message_stop ends the stream even with more to come", kStop + text, {"done"}},
      {"a last line without its line feed is still read",
       text + R"(data: {"type":"message_stop"})",
       {"text:x", "done"}},
      {"a cut-off last line is not an event", text + R"(data: {"type":"message_st)", {"text:x", kEof, "done"}},
      {"a body that stops before message_stop is a failure", text, {"text:x", kEof, "done"}},
      {"an empty body is a failure", "", {kEof, "done"}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.body), c.expected) << c.name;
}

// Missing or null cache counters count as 0, and an event without usage reports none. An empty
// text delta still gives an event, but a thinking_delta without its thinking member does not.
// Unknown event and delta types are passed over. The last row gives the event as an array, with
// the delta in fourth place.
TEST(AnthropicStreamTest, SingleEventsAndWhatTheyGive) {
  const struct {
    std::string payload;
    Shown expected;  // events before the closing message_stop
  } cases[] = {
      {R"({"type":"message_start","message":{"usage":{"input_tokens":7,"output_tokens":2,)"
       R"("cache_creation_input_tokens":3,"cache_read_input_tokens":4}}})",
       {"usage:7,2,3,4"}},
      {R"({"type":"message_start","message":{"usage":{"input_tokens":7,"output_tokens":2,)"
       R"("cache_creation_input_tokens":null}}})",
       {"usage:7,2,0,0"}},
      {R"({"type":"message_start","message":{"id":"m"}})", {}},
      {R"({"type":"message_start"})", {}},
      {R"({"type":"message_delta","delta":{"stop_reason":"tool_use","stop_sequence":null},)"
       R"("usage":{"input_tokens":1,"output_tokens":2,"cache_creation_input_tokens":3,"cache_read_input_tokens":4}})",
       {"usage:1,2,3,4"}},
      {R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})", {}},
      {R"({"type":"content_block_delta","delta":{"type":"text_delta","text":""}})", {"text:"}},
      {R"({"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"hmm"}})", {"thinking:hmm"}},
      {R"({"type":"content_block_delta","delta":{"type":"thinking_delta","text":"no thinking member"}})", {}},
      {R"({"type":"content_block_delta","delta":{"type":"signature_delta","signature":"c2ln"}})", {}},
      {R"({"type":"content_block_delta","delta":{"text":"no kind"}})", {}},
      {R"({"type":"content_block_delta","delta":{"type":"Text_Delta","text":"kinds are exact"}})", {}},
      {R"({"type":"content_block_stop","index":0})", {}},
      {R"({"type":"ping"})", {}},
      {R"({"type":"some_future_event","payload":[1,2]})", {}},
      {R"(["content_block_delta",null,null,{"type":"text_delta","text":"array form"}])", {"text:array form"}},
  };
  // The appended message_stop must still yield done, which shows that the payload did not end the
  // stream.
  for (const auto& c : cases) {
    Shown expected = c.expected;
    expected.push_back("done");
    EXPECT_EQ(decode(data(c.payload) + kStop), expected) << c.payload;
  }
}

// A payload that cannot be read costs only itself, even when its type is message_stop or error.
// Token counts must be whole numbers in range: 2147483648 is one more than a signed 32-bit integer
// holds. A repeated type member or text after the closing brace also makes the payload unreadable.
TEST(AnthropicStreamTest, UnreadablePayloadsAreLoggedAndSkipped) {
  const std::string payloads[] = {
      "{}",
      "not json",
      R"({"type":"message_start","message":{"usage":{"input_tokens":2147483648,"output_tokens":1}}})",
      R"({"type":"message_start","message":{"usage":{"input_tokens":1.5,"output_tokens":1}}})",
      R"({"type":"message_start","message":{"usage":{"input_tokens":"5","output_tokens":1}}})",
      R"({"type":"message_start","message":{"usage":{"input_tokens":5}}})",
      R"({"type":"message_stop","type":"message_stop"})",
      R"({"type":"message_stop"} trailing)",
      R"({"type":"error","error":{"type":"overloaded_error"}})",
      R"({"type":"content_block_start","content_block":{"id":"no type"}})",
      R"({"type":null})",
  };
  for (const auto& payload : payloads) {
    // Created anew for each payload, so the count below covers the records of one decode only.
    common::log::Capture capture;
    EXPECT_EQ(decode(data(payload) +
                     data(R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"on"}})") + kStop),
              (Shown{"text:on", "done"}))
        << payload;
    const auto records = capture.records();
    // ASSERT, because the checks after it read records[0].
    ASSERT_EQ(records.size(), 1u) << payload;
    EXPECT_EQ(records[0].level, common::log::Level::Debug);
    EXPECT_EQ(records[0].target, "vexo_ai::providers::anthropic");
    // Only the start and end of the message are compared; the parser's reason between them is left
    // open.
    EXPECT_TRUE(records[0].message.starts_with("failed to parse Anthropic event: ")) << records[0].message;
    EXPECT_TRUE(records[0].message.ends_with(", data: " + payload)) << records[0].message;
  }
}

// A start event opens a call, each part adds to its input text, and the stop parses the joined
// text and reports the call. Text that is not JSON becomes an empty object. The next start
// replaces what was held, so the fragment of the block without an id does not leak into tu_2.
TEST(AnthropicStreamTest, ToolUseBlocksAssembleTheirInput) {
  // Takes raw JSON members rather than two values, so that a case can leave out the id.
  const auto start = [](std::string id_and_name) {
    return data(R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use",)" + id_and_name +
                R"(,"input":{}}})");
  };
  // dump writes the fragment as a quoted JSON string with its quotes escaped, so a piece that is
  // not valid JSON by itself, such as {"path":, still travels in a valid event.
  const auto part = [](const std::string& json_text) {
    return data(R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":)" +
                nlohmann::json(json_text).dump() + "}}");
  };
  const std::string stop = data(R"({"type":"content_block_stop","index":1})");
  const struct {
    std::string name;
    std::string body;
    Shown expected;
  } cases[] = {
      {"fragments joined into an object whose members come out sorted",
       start(R"("id":"tu_1","name":"read")") + part(R"({"path":)") + part(R"("a.txt","mode":{"z":1,)") +
           part(R"("a":2}})") + stop,
       {R"(tool:tu_1,read,{"mode":{"a":2,"z":1},"path":"a.txt"})"}},
      {"no fragments give an empty object", start(R"("id":"tu_1","name":"noargs")") + stop, {"tool:tu_1,noargs,{}"}},
      {"fragments that are not JSON give an empty object",
       start(R"("id":"tu_1","name":"bad")") + part(R"({"path":)") + stop,
       {"tool:tu_1,bad,{}"}},
      {"an array and a string stay what they are",
       start(R"("id":"a","name":"n")") + part("[1,") + part("2]") + stop + start(R"("id":"s","name":"n")") +
           part(R"( "txt" )") + stop,
       {"tool:a,n,[1,2]", R"(tool:s,n,"txt")"}},
      {"text and thinking blocks end without a call",
       data(R"({"type":"content_block_start","content_block":{"type":"thinking","thinking":""}})") + stop +
           data(R"({"type":"content_block_start","content_block":{"type":"text","text":""}})") + stop,
       {}},
      {"a block without an id gives no call; the next tool block replaces its state",
       start(R"("name":"lost")") + part(R"({"a":1})") + stop + start(R"("id":"tu_2","name":"kept")") +
           part(R"({"b":2})") + stop,
       {R"(tool:tu_2,kept,{"b":2})"}},
      {"an unreadable fragment event leaves the held input as it was",
       start(R"("id":"tu_1","name":"n")") + part(R"({"a":)") +
           data(R"({"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":7}})") + part("1}") +
           stop,
       {R"(tool:tu_1,n,{"a":1})"}},
      {"a call still open when the message stops is not reported", start(R"("id":"tu_1","name":"n")") + part("{}"), {}},
  };
  for (const auto& c : cases) {
    Shown expected = c.expected;
    expected.push_back("done");
    EXPECT_EQ(decode(c.body + kStop), expected) << c.name;
  }
}

// These errors end the stream at once: neither the text nor the message_stop after them is
// reported, and finish adds no done.
TEST(AnthropicStreamTest, EndingsWithoutDone) {
  const std::string text = data(R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}})");
  const struct {
    std::string name;
    std::string body;
    Shown expected;
  } cases[] = {
      {"an error event carries the API's message",
       text + data(R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})") + text + kStop,
       {"text:x", "error:Overloaded"}},
      {"an error event without its error member", data(R"({"type":"error"})") + kStop, {"error:unknown error"}},
      {"an invalid byte in a line",
       text + "data: {\"type\":\"content_block_delta\",\"x\":\"\xFF\"}\n" + kStop,
       {"text:x", "error:invalid utf8: invalid utf-8 sequence of 1 bytes from index 120"}},
      {"a truncated character before the line feed",
       text + ": \xE2\x82\n" + kStop,
       {"text:x", "error:invalid utf8: invalid utf-8 sequence of 2 bytes from index 81"}},
  };
  // The bad byte 0xFF stands 41 bytes into its line, so its index is 79 + 41 = 120. The cut-off
  // character follows a colon and a space, so it starts at 79 + 2 = 81, and the error counts its 2
  // bytes that are present.
  ASSERT_EQ(text.size(), 79u);  // the positions above count from the start of the body
  for (const auto& c : cases) EXPECT_EQ(decode(c.body), c.expected) << c.name;
}

// Drives the decoder directly, because decode has no way to report a failed read. fail puts its
// own prefix before the given reason.
TEST(AnthropicStreamTest, ReadFailureEndsWithAnErrorAndNothingAfterIt) {
  Shown out;
  StreamDecoder decoder([&](StreamEvent e) { out.push_back(show(e)); });
  EXPECT_TRUE(decoder.feed(data(R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}})")));
  decoder.fail("connection reset by peer");
  EXPECT_TRUE(decoder.ended());
  // This message_stop would give done on an open stream; after fail it must be refused and leave
  // the list unchanged.
  EXPECT_FALSE(decoder.feed(kStop));
  decoder.finish();
  EXPECT_EQ(out, (Shown{"text:x", "error:stream read error: connection reset by peer"}));
}

}  // namespace
}  // namespace vexo::ai::providers::anthropic

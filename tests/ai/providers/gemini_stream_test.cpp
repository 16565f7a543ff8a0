/*
 * Drives StreamDecoder with raw response bytes and checks the events it hands to its callback. A
 * helper feeds a list of chunks in order, ends the body and turns the events into short strings,
 * so one table row can state a whole stream. The remaining tests hold a decoder directly to look
 * at return values, call ids, read failures, log records and an overlong line. Order matters
 * throughout, because the decoder carries an unfinished line and its call counter from one feed to
 * the next.
 */
#include "ai/providers/gemini_stream.hpp"

#include <gtest/gtest.h>

#include "common/log.hpp"

namespace vexo::ai::providers::gemini {
namespace {

namespace log = common::log;

// Reads the optional members only under the kind that carries them, since a text event has no tool
// call to dereference. Usage is written as input/output/cache creation/cache read, so a chunk that
// reports just a prompt count of 7 becomes usage:7/0/0/0.
std::string describe_gemini_event(const StreamEvent& e) {
  switch (e.kind) {
    case StreamEventKind::Text:
      return "text:" + e.text;
    case StreamEventKind::ToolCall:
      return "call:" + e.tool_call->id + ":" + e.tool_call->name + ":" + e.tool_call->input.dump();
    case StreamEventKind::Error:
      return "error:" + e.error.value_or("<none>");
    case StreamEventKind::Done:
      // No expected list contains "done+metadata", so a final event that carries metadata fails
      // the comparison.
      return e.metadata ? "done+metadata" : "done";
    case StreamEventKind::Usage:
      return "usage:" + std::to_string(e.usage->input_tokens) + "/" + std::to_string(e.usage->output_tokens) + "/" +
             std::to_string(e.usage->cache_creation_tokens) + "/" + std::to_string(e.usage->cache_read_tokens);
    default:
      return "unexpected kind";
  }
}

// Feeds the chunks in order, then ends the body (unless the stream ended first).
std::vector<std::string> decode_gemini(const std::vector<std::string>& chunks) {
  // Filled from inside the callback, so it must be declared before the decoder and outlive it.
  std::vector<std::string> events;
  StreamDecoder decoder([&](StreamEvent e) { events.push_back(describe_gemini_event(e)); }, "gemini-call-");
  for (const auto& chunk : chunks) {
    // A false return means the stream has ended, and later chunks are not offered.
    // EndedStreamRefusesInput checks what happens when input is offered anyway.
    if (!decoder.feed(chunk)) break;
  }
  // Also called after an early end, so a second "done" would show up in the list. For a body whose
  // last line lacks a line feed, this is the call that gets that line read.
  decoder.finish();
  return events;
}

// The text is pasted into the JSON unescaped, so quotes and backslashes must already be escaped;
// this also lets a row pass an invalid byte such as 0xFF straight through. The extra part lands
// inside the candidate object, after its content, and must start with a comma.
std::string text_chunk(const std::string& text, const std::string& extra = "") {
  return R"(data: {"candidates":[{"content":{"parts":[{"text":")" + text + R"("}],"role":"model"})" + extra + "}]}\n\n";
}

// A chunk that cannot be read is dropped whole, including its good parts and its finish reason,
// and the stream goes on. An error report or a safety block is different: it ends the stream with
// an error and no "done". Counts must fit 32 bits, so 2147483648 spoils its chunk while
// -2147483648, the lowest value, passes.
TEST(GeminiStreamTest, EventSequences) {
  const struct {
    const char* name;
    // Chunk borders need not match line ends; a row may cut a line or even a two-byte character in
    // half.
    std::vector<std::string> chunks;
    // Within one chunk the order is text and calls, then usage, then "done". In the array row,
    // [[[[[{"text":"arr"}]],"STOP"]],[1,2]] nests response, candidates, candidate, content and
    // parts, so STOP is the finish reason and [1,2] gives usage:1/2/0/0.
    std::vector<std::string> events;
  } cases[] = {
      {"text, final counts, stop; CR LF line ends",
       {"data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Hel\"}]}}]}\r\n\r\n",
        "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"lo\"}]},\"finishReason\":\"STOP\"}],"
        "\"usageMetadata\":{\"promptTokenCount\":3,\"candidatesTokenCount\":5}}\r\n\r\n"},
       {"text:Hel", "text:lo", "usage:3/5/0/0", "done"}},
      {"a line split across chunks is read once",
       {"data: {\"candidates\":[{\"content\":{\"par", "ts\":[{\"text\":\"one\"}]}}]}", "\n\n"},
       {"text:one", "done"}},
      {"a character split across chunks arrives whole",
       {"data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"caf\xC3", "\xA9\"}]}}]}\n"},
       {"text:caf\xC3\xA9", "done"}},
      {"invalid bytes become replacement characters",
       {text_chunk("a\xFF"
                   "b")},
       {"text:a\xEF\xBF\xBD"
        "b",
        "done"}},
      {"a last line without a line feed still counts",
       {text_chunk("x"), R"(data: {"candidates":[{"content":{"parts":[{"text":"tail"}]}}]})"},
       {"text:x", "text:tail", "done"}},
      {"lines that carry no data",
       {"event: message\n: comment\n\nid: 4\ndata:{\"candidates\":[]}\ndata: \n", "retry: 5\n"},
       {"done"}},
      {"[DONE] ends the stream even when more follows",
       {text_chunk("a"), "data: [DONE]\n\n", text_chunk("b")},
       {"text:a", "done"}},
      {"empty text sends nothing, white space does", {text_chunk(""), text_chunk(" ")}, {"text: ", "done"}},
      {"function calls are numbered in arrival order with args sorted",
       {R"(data: {"candidates":[{"content":{"parts":[{"functionCall":{"name":"f","args":{"b":1,"a":[2.5,null]}}},)"
        R"({"functionCall":{"name":"g"}}]}}]})"
        "\n"},
       {R"(call:gemini-call-1:f:{"a":[2.5,null],"b":1})", "call:gemini-call-2:g:{}", "done"}},
      {"a part with both a call and text is a call",
       {R"(data: {"candidates":[{"content":{"parts":[{"text":"t","functionCall":{"name":"f","args":{}}}]}}]})"
        "\n"},
       {"call:gemini-call-1:f:{}", "done"}},
      {"args null spoils only its own chunk",
       {R"(data: {"candidates":[{"content":{"parts":[{"text":"lost"},{"functionCall":{"name":"f","args":null}}]}}]})"
        "\n",
        text_chunk("kept")},
       {"text:kept", "done"}},
      {"parts that are neither call nor text spoil the chunk",
       {R"(data: {"candidates":[{"content":{"parts":[{"text":null}]},"finishReason":"STOP"}]})"
        "\n",
        R"(data: {"candidates":[{"content":{"parts":[{"functionCall":{"args":{}}}]}}]})"
        "\n",
        text_chunk("after")},
       {"text:after", "done"}},
      {"safety block ends with an error and no done",
       {text_chunk("partial", R"(,"finishReason":"SAFETY")"), text_chunk("never")},
       {"text:partial", "error:Response blocked by safety filters"}},
      {"content without parts loses the finish reason",
       {R"(data: {"candidates":[{"content":{"role":"model"},"finishReason":"STOP"}]})"
        "\n",
        text_chunk("more")},
       {"text:more", "done"}},
      {"no content and MAX_TOKENS ends",
       {R"(data: {"candidates":[{"finishReason":"MAX_TOKENS"}]})"
        "\n",
        text_chunk("x")},
       {"done"}},
      {"empty parts still honour the finish reason",
       {R"(data: {"candidates":[{"content":{"parts":[]},"finishReason":"STOP"}]})"
        "\n",
        text_chunk("x")},
       {"done"}},
      {"finish reasons are compared exactly",
       {text_chunk("a", R"(,"finishReason":"stop")"), text_chunk("b", R"(,"finishReason":"RECITATION")")},
       {"text:a", "text:b", "done"}},
      {"usage chunks",
       {R"(data: {"candidates":[{"content":{"parts":[{"text":"a"}]}}],"usageMetadata":{"promptTokenCount":7}})"
        "\n",
        R"(data: {"usageMetadata":{"promptTokenCount":8,"candidatesTokenCount":2,"totalTokenCount":10}})"
        "\n",
        "data: {}\n",
        R"(data: {"candidates":null,"usageMetadata":null})"
        "\n"},
       {"text:a", "usage:7/0/0/0", "usage:8/2/0/0", "done"}},
      {"counts outside 32 bits or with a fraction spoil the chunk",
       {R"(data: {"usageMetadata":{"promptTokenCount":2147483648}})"
        "\n",
        R"(data: {"usageMetadata":{"promptTokenCount":1.5}})"
        "\n",
        R"(data: {"usageMetadata":{"promptTokenCount":-2147483648}})"
        "\n"},
       {"usage:-2147483648/0/0/0", "done"}},
      {"an error report ends the stream without done",
       {text_chunk("a"),
        R"(data: {"error":{"code":500,"message":"Internal error"}})"
        "\n",
        text_chunk("b")},
       {"text:a", "error:Internal error"}},
      {"an error report without a message",
       {R"(data: {"error":{"message":5}})"
        "\n"},
       {"error:Gemini API error"}},
      {"an error report that is not an object",
       {R"(data: {"error":"bad"})"
        "\n"},
       {"error:Gemini API error"}},
      {"unreadable payloads are skipped",
       {"data: not json\n", "data: {\"candidates\":[]} trailing\n",
        R"(data: {"candidates":[],"candidates":[]})"
        "\n",
        "data: [1,2,3]\n", text_chunk("ok")},
       {"text:ok", "done"}},
      {"records may come as arrays of their members",
       {R"(data: [[[[[{"text":"arr"}]],"STOP"]],[1,2]])"
        "\n"},
       {"text:arr", "usage:1/2/0/0", "done"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_gemini(c.chunks), c.events) << c.name;
  }
}

// Leaves out the prefix argument, so the decoder's default is used. An id then has the form
// prefix, a part that differs per stream, and a number that starts again at 1.
TEST(GeminiStreamTest, CallIdsAreUniqueAcrossStreams) {
  // Both calls have the same name and no args, so only the id can tell them apart.
  const std::string two_calls =
      R"(data: {"candidates":[{"content":{"parts":[{"functionCall":{"name":"f"}},{"functionCall":{"name":"f"}}]}}]})"
      "\n";
  std::vector<std::string> ids;
  for (int stream = 0; stream < 2; ++stream) {
    StreamDecoder decoder([&](StreamEvent e) {
      if (e.kind == StreamEventKind::ToolCall) ids.push_back(e.tool_call->id);
    });
    decoder.feed(two_calls);
    decoder.finish();
  }
  // Stops here on a wrong count, because the checks below index into the list.
  ASSERT_EQ(ids.size(), 4u);
  for (const auto& id : ids) EXPECT_TRUE(id.starts_with("gemini-call-")) << id;
  EXPECT_TRUE(ids[0].ends_with("-1") && ids[1].ends_with("-2") && ids[2].ends_with("-1")) << ids[0];
  // Cutting off the one-digit number leaves the part shared by calls of the same stream. This
  // works for numbers 1 to 9 only.
  EXPECT_EQ(ids[0].substr(0, ids[0].size() - 1), ids[1].substr(0, ids[1].size() - 1));
  EXPECT_NE(ids[0], ids[2]);  // the next stream's first call must not collide with this one's
}

// A broken connection gives an error and then "done", unlike an error reported by the API, which
// gives no "done".
TEST(GeminiStreamTest, ReadFailureEndsWithErrorThenDone) {
  log::Capture capture;
  std::vector<std::string> events;
  StreamDecoder decoder([&](StreamEvent e) { events.push_back(describe_gemini_event(e)); }, "p-");
  // The second line is left incomplete on purpose of the case: feed still returns true, and the
  // fragment must not produce an event later.
  EXPECT_TRUE(decoder.feed(text_chunk("a") + "data: {\"cand"));
  decoder.fail("connection reset by peer");
  // After the first failure the stream has ended, so neither this call nor finish may add another
  // event.
  decoder.fail("again");
  decoder.finish();
  EXPECT_EQ(events, (std::vector<std::string>{"text:a", "error:stream error: connection reset by peer", "done"}));
  EXPECT_TRUE(capture.contains(log::Level::Warn, "Gemini stream read error"));
}

TEST(GeminiStreamTest, EndedStreamRefusesInput) {
  std::vector<std::string> events;
  StreamDecoder decoder([&](StreamEvent e) { events.push_back(describe_gemini_event(e)); }, "p-");
  // The finish reason and the next text arrive in one block. The decoder has to stop in the middle
  // of it, so "b" is never delivered although it was already handed over.
  EXPECT_FALSE(decoder.feed(text_chunk("a", R"(,"finishReason":"STOP")") + text_chunk("b")));
  EXPECT_TRUE(decoder.ended());
  EXPECT_FALSE(decoder.feed(text_chunk("c")));
  decoder.finish();
  EXPECT_EQ(events, (std::vector<std::string>{"text:a", "done"}));
}

// The part holds neither text nor a function call, so the chunk is skipped without an event. The
// debug record is then the only trace of it.
TEST(GeminiStreamTest, UnreadableChunkIsLoggedAtDebugWithTheReason) {
  log::Capture capture;
  decode_gemini({R"(data: {"candidates":[{"content":{"parts":[{"other":1}]}}]})"
                 "\n"});
  // Without this flag the loop would pass when no record matches.
  bool found = false;
  for (const auto& record : capture.records()) {
    if (record.level != log::Level::Debug || record.message != "failed to parse Gemini chunk") continue;
    ASSERT_EQ(record.target, "vexo_ai::providers::gemini");
    // Guards the access to the first field on the next line.
    ASSERT_FALSE(record.fields.empty());
    EXPECT_EQ(record.fields[0].value, "data did not match any variant of untagged enum GeminiResponsePart");
    found = true;
  }
  EXPECT_TRUE(found);
}

// A line that never ends would otherwise be buffered without bound.
TEST(GeminiStreamTest, EndlessLineIsCutOff) {
  std::vector<std::string> events;
  StreamDecoder decoder([&](StreamEvent e) { events.push_back(describe_gemini_event(e)); }, "p-");
  // 16 MiB of x plus the six bytes of "data: " makes 16777222 bytes without a line feed. The error
  // and "done" must both come out of this one call, as finish is not called.
  EXPECT_FALSE(decoder.feed("data: " + std::string(16 * 1024 * 1024, 'x')));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].starts_with("error:stream error: ")) << events[0];
  EXPECT_EQ(events[1], "done");
}

}  // namespace
}  // namespace vexo::ai::providers::gemini

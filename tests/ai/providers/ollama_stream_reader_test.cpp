/*
 * Feeds blocks of bytes to NdjsonReader and checks the events that come out of complete lines. One
 * helper builds lines in the server's format, another passes the blocks on, finishes the reader
 * and returns the events as strings. The tests cut bodies at arbitrary places, mix in lines that
 * cannot be read and bytes that are not UTF-8, and look at the log. A reader serves one stream, as
 * it keeps the unfinished line and the call numbering until finish.
 */
#include "ai/providers/ollama_stream_reader.hpp"

#include <gtest/gtest.h>

#include "common/log.hpp"

namespace vexo::ai::providers::ollama {
namespace {

// An unexpected kind is written with its number, so a failed comparison shows which one arrived.
std::string ndjson_describe(const StreamEvent& event) {
  switch (event.kind) {
    case StreamEventKind::Text:
      return "text:" + event.text;
    case StreamEventKind::ToolCall:
      return "call:" + event.tool_call->id + ":" + event.tool_call->name + ":" + event.tool_call->input.dump();
    case StreamEventKind::Error:
      return "error:" + event.error.value_or("?");
    case StreamEventKind::Done:
      return event.metadata ? "done with metadata" : "done";
    default:
      return "unexpected kind " + std::to_string(static_cast<int>(event.kind));
  }
}

using Events = std::vector<std::string>;

// Blocks are fed to the end even if the stream is already over, so the reader itself has to ignore
// them. A read error is passed to finish and takes the place of the normal end.
Events ndjson_read(const std::vector<std::string>& blocks, std::optional<std::string> read_error = std::nullopt) {
  Events events;
  NdjsonReader reader([&events](StreamEvent event) { events.push_back(ndjson_describe(event)); }, "ollama-call-");
  for (const auto& block : blocks) reader.feed(block);
  reader.finish(read_error);
  return events;
}

// The content goes through the JSON library, which adds quotes and escapes. The library throws
// when dumping invalid UTF-8, so lines with bad bytes have to be built by hand.
std::string ndjson_line(const std::string& content, bool done = false) {
  return R"({"model":"m","message":{"role":"assistant","content":)" + nlohmann::json(content).dump() + R"(},"done":)" +
         (done ? "true" : "false") + "}\n";
}

// An unreadable line loses its text and calls but does not stop the reader. An error line or a
// read error does, and then no "done" follows.
TEST(OllamaStreamReaderTest, EventSequences) {
  // The line is marked as done and still carries text and two calls. They are delivered first,
  // text before calls, and the second call has no arguments, which gives {}.
  const std::string two_calls =
      R"({"message":{"content":"Let me look.","tool_calls":[{"function":{"name":"read","arguments":{"path":"a","n":2}}},{"function":{"name":"list"}}]},"done":true,"eval_count":9})"
      "\n";
  const struct {
    const char* name;
    // A last line without a line feed is never read, even if it says done; "done" then comes from
    // finish.
    std::vector<std::string> blocks;
    Events events;
  } cases[] = {
      {"two lines in one block", {ndjson_line("Hel") + ndjson_line("lo", true)}, {"text:Hel", "text:lo", "done"}},
      {"a line split across blocks",
       {ndjson_line("Hello").substr(0, 20), ndjson_line("Hello").substr(20)},
       {"text:Hello", "done"}},
      {"done line with text and two calls; later lines ignored",
       {two_calls + ndjson_line("never")},
       {"text:Let me look.", "call:ollama-call-1:read:{\"n\":2,\"path\":\"a\"}", "call:ollama-call-2:list:{}", "done"}},
      {"no done line: done at the end, last line without line feed unread",
       {ndjson_line("a") + R"({"message":{"content":"cut"},"done":true})"},
       {"text:a", "done"}},
      {"CRLF, blank and whitespace-only lines",
       {"\n  \t\r\n" + ndjson_line(" ").replace(ndjson_line(" ").size() - 1, 1, "\r\n")},
       {"text: ", "done"}},
      {"empty content gives no text", {ndjson_line("") + ndjson_line("", true)}, {"done"}},
      {"numbering continues across lines",
       {R"({"message":{"tool_calls":[{"function":{"name":"a","arguments":{}}}]}})"
        "\n"
        R"({"message":{"tool_calls":[{"function":{"name":"b","arguments":{}}}]}})"
        "\n"},
       {"call:ollama-call-1:a:{}", "call:ollama-call-2:b:{}", "done"}},
      {"unreadable lines are skipped with what they carried",
       {R"({"message":{"content":"lost","tool_calls":[{"function":{"name":"a","arguments":"{}"}}]}})"
        "\n"
        R"({"done":null})"
        "\n"
        R"({"done":false}{"done":true})"
        "\n"
        R"({"done":false,"done":true})"
        "\n"
        "not json\n" +
        ndjson_line("kept")},
       {"text:kept", "done"}},
      {"tool_calls null is none",
       {R"({"message":{"content":"x","tool_calls":null}})"
        "\n"},
       {"text:x", "done"}},
      {"an error line inside the stream ends it with an error",
       {ndjson_line("partial") +
        R"({"error":"model runner crashed"})"
        "\n" +
        ndjson_line("never", true)},
       {"text:partial", "error:model runner crashed"}},
      {"read error: error event, no done", {ndjson_line("a")}, {"text:a", "error:stream read error: reset by peer"}},
  };
  for (const auto& c : cases) {
    // The row's name decides whether finish gets a read error. Renaming that row, or starting
    // another name with the same words, changes what is run.
    const bool failing_read = std::string(c.name).starts_with("read error");
    EXPECT_EQ(ndjson_read(c.blocks, failing_read ? std::optional<std::string>("reset by peer") : std::nullopt),
              c.events)
        << c.name;
  }
}

// The body mixes characters of two, three and four bytes, a blank CRLF line and an escaped
// character, so a cut can fall inside any of them.
TEST(OllamaStreamReaderTest, EveryChunkBoundaryGivesTheSameEvents) {
  const std::string body =
      ndjson_line("caf\xC3\xA9") + "\r\n" + ndjson_line("\xF0\x9F\x98\x80 \xE2\x82\xAC") +
      R"({"message":{"tool_calls":[{"function":{"name":"f","arguments":{"k":"\u00e9"}}}]},"done":true})"
      "\n";
  const Events expected = {"text:caf\xC3\xA9", "text:\xF0\x9F\x98\x80 \xE2\x82\xAC",
                           "call:ollama-call-1:f:{\"k\":\"\xC3\xA9\"}", "done"};
  // The range includes both ends, so the first or the second block is empty once.
  for (std::size_t split = 0; split <= body.size(); ++split) {
    ASSERT_EQ(ndjson_read({body.substr(0, split), body.substr(split)}), expected) << "split at " << split;
  }
  // One byte per block as well.
  std::vector<std::string> bytes;
  for (const char c : body) bytes.emplace_back(1, c);
  EXPECT_EQ(ndjson_read(bytes), expected);
}

// Unlike a line with bad JSON, a line with bad UTF-8 is fatal: one error, no "done", and the good
// line after it is not read.
TEST(OllamaStreamReaderTest, BytesThatAreNotUtf8EndTheStream) {
  const struct {
    const char* name;
    std::string bad;
  } cases[] = {{"stray continuation byte", "\x80"},
               {"byte never valid", "\xFF"},
               {"overlong form", "\xC0\xAF"},
               {"surrogate", "\xED\xA0\x80"},
               {"lead byte followed by ASCII", "\xE2\x82("}};
  for (const auto& c : cases) {
    const auto events =
        ndjson_read({ndjson_line("ok"), "{\"message\":{\"content\":\"" + c.bad + "\"}}\n", ndjson_line("never")});
    ASSERT_EQ(events.size(), 2u) << c.name;
    EXPECT_EQ(events[0], "text:ok") << c.name;
    EXPECT_TRUE(events[1].starts_with("error:invalid utf8: ")) << c.name << ": " << events[1];
  }
}

// The record has to name both the reason and the line itself, which appears at the end without its
// line feed.
TEST(OllamaStreamReaderTest, UnreadableLineIsLoggedAtDebug) {
  common::log::Capture capture;
  ndjson_read({"{\"done\":null}\n"});
  const auto records = capture.records();
  // The normal end of the stream must not log anything, so the skipped line gives the only record.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, common::log::Level::Debug);
  EXPECT_EQ(records[0].target, "vexo_ai::providers::ollama");
  EXPECT_TRUE(records[0].message.starts_with("failed to parse Ollama response: ")) << records[0].message;
  EXPECT_TRUE(records[0].message.ends_with(", line: {\"done\":null}")) << records[0].message;
}

}  // namespace
}  // namespace vexo::ai::providers::ollama

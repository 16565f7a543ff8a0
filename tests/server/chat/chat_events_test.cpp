/*
 * Checks how chat run events become UI events and how streamed text is grouped before sending. The
 * mapping tests hand a StreamEvent and the run's ids to ui_event_for, or call the run event
 * builders directly, and compare event names and exact JSON text. The batcher test drives
 * TextBatcher with a manual clock, so elapsed time is exact and nothing sleeps. The two meet at
 * text deltas, for which ui_event_for yields nothing.
 */
#include "server/chat/chat_events.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vexo::server::chat_dispatch {
namespace {

using namespace std::chrono_literals;
using ai::StreamEvent;
using ai::StreamEventKind;

// The output goes into text either way; a failure also sets error, which is what turns is_error
// true in the payload.
StreamEvent tool_result(std::string output, bool failed) {
  StreamEvent event;
  event.kind = StreamEventKind::ToolResult;
  event.text = output;
  event.tool_call = ai::SessionToolCall{.id = "c7", .name = "shell", .input = nullptr};
  if (failed) event.error = output;
  return event;
}

// Leaves the call and the counts unset, so the kind alone must not be enough to produce an event.
StreamEvent bare(StreamEventKind kind) {
  StreamEvent event;
  event.kind = kind;
  return event;
}

TEST(ChatEventsTest, EachRunnerEventKindMapsToItsUiEvent) {
  struct Case {
    const char* name;
    StreamEvent event;
    std::optional<std::pair<std::string, std::string>> expected;  // event name, compact payload
  };
  const ChatRunIds ids{.session_id = "s1", .role_id = "r1"};
  // Expected keys are in alphabetical order because nlohmann::json sorts object keys, so path and
  // n come out as n, path. Usage differs from the rest: it has no role_id and drops both cache
  // counts.
  const Case cases[] = {
      {"thinking delta",
       StreamEvent::thinking("weighing it"),
       {{"thinking", R"({"content":"weighing it","role_id":"r1","session_id":"s1"})"}}},
      {"tool call",
       StreamEvent::tool_call_event({.id = "c1", .name = "read", .input = {{"path", "/tmp/a"}, {"n", 2}}}),
       {{"tool_start",
         R"({"input":{"n":2,"path":"/tmp/a"},"role_id":"r1","session_id":"s1","tool":"read","tool_id":"c1"})"}}},
      {"tool call with a non-object input",
       StreamEvent::tool_call_event({.id = "c2", .name = "echo", .input = nlohmann::json::array({1, "x"})}),
       {{"tool_start", R"({"input":[1,"x"],"role_id":"r1","session_id":"s1","tool":"echo","tool_id":"c2"})"}}},
      {"tool call without its call", bare(StreamEventKind::ToolCall), std::nullopt},
      {"tool result",
       tool_result("42 files", false),
       {{"tool_result",
         R"({"is_error":false,"result":"42 files","role_id":"r1","session_id":"s1","tool_id":"c7","tool_name":"shell"})"}}},
      {"failed tool result",
       tool_result("exit code 2", true),
       {{"tool_result",
         R"({"is_error":true,"result":"exit code 2","role_id":"r1","session_id":"s1","tool_id":"c7","tool_name":"shell"})"}}},
      {"error",
       StreamEvent::error_event("Agent error: Provider error: boom"),
       {{"chat_error", R"({"error":"Agent error: Provider error: boom","role_id":"r1","session_id":"s1"})"}}},
      {"usage",
       StreamEvent::usage_event(
           {.input_tokens = 1200, .output_tokens = 34, .cache_creation_tokens = 9, .cache_read_tokens = 8}),
       {{"usage", R"({"input_tokens":1200,"output_tokens":34,"session_id":"s1"})"}}},
      {"usage without counts", bare(StreamEventKind::Usage), std::nullopt},
      {"done", StreamEvent::done(), std::nullopt},
      {"text (batched elsewhere)", StreamEvent::text_delta("hi"), std::nullopt},
      {"rate limit (provider only)", StreamEvent::rate_limit_event({}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto event = ui_event_for(ids, c.event);
    if (!c.expected) {
      // The streamed event->type is evaluated only when the expectation fails, and then the event
      // holds a value, so an empty optional is not dereferenced.
      EXPECT_FALSE(event.has_value()) << event->type;
      continue;
    }
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->type, c.expected->first);
    EXPECT_EQ(event->data.dump(), c.expected->second);
  }
}

TEST(ChatEventsTest, RunEventsCarryTheRunsIdsAndAnEmptyRoleWhenThereIsNone) {
  const ChatRunIds ids{.session_id = "", .role_id = ""};
  EXPECT_EQ(chat_created_event(ids, "heartbeat").data.dump(),
            R"({"channel":"heartbeat","role_id":"","session_id":""})");
  EXPECT_EQ(chat_stream_event(ids, "a\"b").data.dump(), R"({"content":"a\"b","role_id":"","session_id":""})");
  EXPECT_EQ(chat_cancelled_event(ids).type, "chat_cancelled");
  EXPECT_EQ(chat_cancelled_event(ids).data.dump(), R"({"role_id":"","session_id":""})");
  EXPECT_EQ(chat_complete_event(ids).type, "chat_complete");
  // The frame nests the payload under data and puts the event name beside it as type.
  EXPECT_EQ(hub_frame_text(chat_complete_event(ids)),
            R"({"data":{"role_id":"","session_id":""},"type":"chat_complete"})");
}

TEST(TextBatcherTest, FlushesAtMostOncePerWindow) {
  struct Step {
    std::chrono::microseconds wait;  // before the delta arrives
    std::string delta;
    std::optional<std::string> flushed;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string left_at_end;
  };
  // The window is 75 ms and starts when the batcher is built: waits of 0, 30 and 44 ms reach 74
  // and flush nothing, while a first delta at 75 ms goes out at once. A flush starts the next
  // window, so D2 and D3, 10 and 74 ms after it, stay pending.
  const Case cases[] = {
      {"all within the first window", {{0us, "a", {}}, {30ms, "b", {}}, {44ms, "c", {}}}, "abc"},
      {"first delta after the window, the rest within the next",
       {{75ms, "D1", "D1"}, {10ms, "D2", {}}, {64ms, "D3", {}}},
       "D2D3"},
      {"a window counts in whole milliseconds", {{74999us, "x", {}}, {1us, "y", "xy"}}, ""},
      {"every late delta flushes what is pending", {{20ms, "a", {}}, {60ms, "b", "ab"}, {80ms, "c", "c"}}, ""},
      {"no text", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    common::ManualClock clock;
    TextBatcher batcher(clock);
    for (const auto& step : c.steps) {
      clock.advance(step.wait);
      EXPECT_EQ(batcher.add(step.delta), step.flushed) << step.delta;
    }
    // take() drains the batcher, so pending text has to be checked before it.
    EXPECT_EQ(batcher.empty(), c.left_at_end.empty());
    EXPECT_EQ(batcher.take(), c.left_at_end);
    EXPECT_TRUE(batcher.empty());
  }
}

}  // namespace
}  // namespace vexo::server::chat_dispatch

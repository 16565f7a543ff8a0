#pragma once
// The chat events of one run on the client hub: the payload of each event, the mapping of a runner event to
// its UI event, and the batching of streamed text into at most one "chat_stream" per 75 ms. Payloads are
// JSON objects with sorted snake_case keys; all carry "session_id" and all but "usage" carry "role_id".
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "ai/types.hpp"
#include "common/clock.hpp"
#include "server/client_hub.hpp"

namespace vexo::server::chat_dispatch {

// What names a run in its events; fixed when the chat is accepted ("" role_id: the chat has no role).
struct ChatRunIds {
  std::string session_id;
  std::string role_id;
};

// "chat_created": {"channel","role_id","session_id"}.
HubEvent chat_created_event(const ChatRunIds& ids, const std::string& channel);
// "chat_stream": one flush of batched text.
HubEvent chat_stream_event(const ChatRunIds& ids, std::string content);
// "chat_error": a runner error event's text, or the display text of a run that could not start.
HubEvent chat_error_event(const ChatRunIds& ids, std::string error);
// "chat_cancelled" and "chat_complete": the run's identity alone.
HubEvent chat_cancelled_event(const ChatRunIds& ids);
HubEvent chat_complete_event(const ChatRunIds& ids);

// The UI event of a runner event of any kind but text: "thinking", "tool_start" (only with its call),
// "tool_result" ("is_error" from the presence of an error text, which is not sent), "chat_error", "usage"
// (only with its counts). Nothing for done, for text (batched by TextBatcher) and for provider-only kinds.
std::optional<HubEvent> ui_event_for(const ChatRunIds& ids, ai::StreamEvent event);

// Pending text of a run and the instant of its last flush.
class TextBatcher {
 public:
  static constexpr std::chrono::milliseconds kWindow{75};

  // The stream opens now: nothing pending, last flush = now. The clock must outlive the batcher.
  explicit TextBatcher(common::Clock& clock);
  // Adds a delta; returns the whole pending text (and empties it) when at least kWindow (in whole
  // milliseconds) has passed since the last flush, which is then now.
  std::optional<std::string> add(std::string_view delta);
  // Empties the pending text and returns it (for the final flush); leaves last flush alone.
  std::string take();
  bool empty() const { return pending_.empty(); }

 private:
  common::Clock& clock_;
  std::string pending_;
  common::Clock::TimePoint last_flush_;
};

}  // namespace vexo::server::chat_dispatch

/*
 * Turns what happens in a run into typed JSON events for the hub. Text takes its own path:
 * TextBatcher::add collects deltas until a flush is due, and its result is meant for
 * chat_stream_event, while ui_event_for maps the other kinds. No timer drives the batcher, so the
 * end of a stream needs a take to get the remaining text.
 */
#include "server/chat/chat_events.hpp"

#include <utility>

namespace vexo::server::chat_dispatch {
namespace {

nlohmann::json chat_events_ids(const ChatRunIds& ids) {
  return nlohmann::json{{"session_id", ids.session_id}, {"role_id", ids.role_id}};
}

HubEvent chat_events_content(const ChatRunIds& ids, std::string type, std::string content) {
  nlohmann::json data = chat_events_ids(ids);
  data["content"] = std::move(content);
  return {std::move(type), std::move(data)};
}

}  // namespace

HubEvent chat_created_event(const ChatRunIds& ids, const std::string& channel) {
  nlohmann::json data = chat_events_ids(ids);
  data["channel"] = channel;
  return {"chat_created", std::move(data)};
}

HubEvent chat_stream_event(const ChatRunIds& ids, std::string content) {
  return chat_events_content(ids, "chat_stream", std::move(content));
}

HubEvent chat_error_event(const ChatRunIds& ids, std::string error) {
  nlohmann::json data = chat_events_ids(ids);
  data["error"] = std::move(error);
  return {"chat_error", std::move(data)};
}

HubEvent chat_cancelled_event(const ChatRunIds& ids) { return {"chat_cancelled", chat_events_ids(ids)}; }
HubEvent chat_complete_event(const ChatRunIds& ids) { return {"chat_complete", chat_events_ids(ids)}; }

std::optional<HubEvent> ui_event_for(const ChatRunIds& ids, ai::StreamEvent event) {
  switch (event.kind) {
    case ai::StreamEventKind::Thinking:
      return chat_events_content(ids, "thinking", std::move(event.text));
    case ai::StreamEventKind::ToolCall: {
      // Without its call there is nothing to show as started, so no event results; a tool result
      // in the same state is still sent.
      if (!event.tool_call) return std::nullopt;
      nlohmann::json data = chat_events_ids(ids);
      data["tool_id"] = std::move(event.tool_call->id);
      data["tool"] = std::move(event.tool_call->name);
      data["input"] = std::move(event.tool_call->input);
      return HubEvent{"tool_start", std::move(data)};
    }
    case ai::StreamEventKind::ToolResult: {
      nlohmann::json data = chat_events_ids(ids);
      // A result without its call gets empty id and name. The two moves touch different members,
      // so the first leaves the name intact.
      data["tool_id"] = event.tool_call ? std::move(event.tool_call->id) : std::string();
      data["tool_name"] = event.tool_call ? std::move(event.tool_call->name) : std::string();
      data["result"] = std::move(event.text);
      data["is_error"] = event.error.has_value();
      return HubEvent{"tool_result", std::move(data)};
    }
    case ai::StreamEventKind::Error:
      // A missing error text still produces the event, with an empty string.
      return chat_error_event(ids, event.error.value_or(std::string()));
    case ai::StreamEventKind::Usage: {
      if (!event.usage) return std::nullopt;
      return HubEvent{"usage", nlohmann::json{{"session_id", ids.session_id},
                                              {"input_tokens", event.usage->input_tokens},
                                              {"output_tokens", event.usage->output_tokens}}};
    }
    // These kinds are listed rather than left to a default, so a compiler with switch warnings can
    // point out a newly added kind.
    case ai::StreamEventKind::Text:
    case ai::StreamEventKind::Done:
    case ai::StreamEventKind::RateLimit:
    case ai::StreamEventKind::ApprovalRequest:
    case ai::StreamEventKind::AskRequest:
      return std::nullopt;
  }
  return std::nullopt;
}

// Counting starts at construction, so a first delta within 75 ms is held back.
TextBatcher::TextBatcher(common::Clock& clock) : clock_(clock), last_flush_(clock.steady_now()) {}

std::optional<std::string> TextBatcher::add(std::string_view delta) {
  pending_.append(delta);
  const auto now = clock_.steady_now();
  // The cast drops fractions: 74.9 ms counts as 74 and waits. With the stream opened at 0 and
  // deltas at 40, 80 and 120 ms, the second returns both pending pieces and the third is held,
  // being 40 ms after that flush.
  if (std::chrono::duration_cast<std::chrono::milliseconds>(now - last_flush_) < kWindow) return std::nullopt;
  last_flush_ = now;
  return take();
}

// The exchange leaves a definitely empty string, which a plain move would not guarantee.
std::string TextBatcher::take() { return std::exchange(pending_, std::string()); }

}  // namespace vexo::server::chat_dispatch

// One model call of a pass: provider choice, the stream with its forwarded events, and the sorting of
// failures into retries (with cooldowns, rotation and a 2-second pause) and endings of the run.
#include "agent/memory/dedupe.hpp"
#include "agent/run_loop.hpp"
#include "common/log.hpp"

namespace vexo::agent::runner {
namespace {

constexpr std::uint64_t kCallTransientLimit = 10;
constexpr std::uint64_t kCallRetryableLimit = 5;
constexpr std::uint64_t kCallOverflowLimit = 3;
constexpr std::chrono::seconds kCallRetryPause{2};
// What a provider's Error event without text stands for: it still reports a failed stream.
constexpr std::string_view kCallUnnamedStreamError = "provider reported an error without a message";

std::string call_unavailable_text(const std::string& detail) {
  return "Service temporarily unavailable after " + std::to_string(kCallRetryableLimit) + " retries: " + detail;
}

// The pause before the next pass: rotation moves on when there is more than one provider.
PassResult call_retry_pause(const RunInputs& in, RunState& state) {
  if (in.services.providers->size() >= 2) ++state.provider_rotation;
  if (!in.clock().sleep_for(kCallRetryPause, in.cancel)) return {PassOutcome::EndQuietly, {}};
  return {PassOutcome::NextPass, {}};
}

bool call_is_overflow(const ai::ProviderError& error) {
  if (error.kind() == ai::ProviderError::Kind::ContextOverflow) return true;
  if (error.kind() != ai::ProviderError::Kind::Api) return false;
  const std::string& message = error.text();
  return error.code() == "context_length_exceeded" ||
         (message.find("context") != std::string::npos && message.find("exceeded") != std::string::npos);
}

// Provider::stream failed before a stream existed.
PassResult call_failed(const RunInputs& in, RunState& state, const std::string& selected,
                       const ai::ProviderError& error) {
  const std::string display = error.message();
  if (memory::dedupe::is_duplicate(memory::dedupe::fingerprint(display))) {
    VLOG_DEBUG(kLogTarget, "deduplicated provider error",
               {{"iteration", state.iteration}, {"session_id", in.session_id}});
  } else {
    VLOG_WARN(kLogTarget, "provider error",
              {{"iteration", state.iteration}, {"session_id", in.session_id}, {"error", display}});
  }
  if (call_is_overflow(error)) {
    // Each overflow halves the history budget of the later passes; a run that keeps overflowing ends.
    ++state.context_overflows;
    if (state.context_overflows >= kCallOverflowLimit) return {PassOutcome::EndWithError, "context overflow"};
    VLOG_WARN(kLogTarget, "context overflow, reducing window", {{"session_id", in.session_id}});
    if (state.prune_threshold) *state.prune_threshold /= 2;
    return {PassOutcome::NextPass, {}};
  }
  // An answer that refuses the call for its rate (HTTP 429) must slow the other runs down as much as a rate
  // limit reported inside a stream.
  if (ai::classify_error(error) == "rate_limit") in.services.concurrency->record_rate_limit();
  const auto kind = error.kind();
  if (error.is_transient()) {
    ++state.transient_errors;
    if (in.services.selector) in.services.selector->mark_cooldown(selected);
    if (state.transient_errors > kCallTransientLimit) {
      return {PassOutcome::EndWithError, "Too many transient errors: " + display};
    }
    return call_retry_pause(in, state);
  }
  if (kind == ai::ProviderError::Kind::RateLimit || kind == ai::ProviderError::Kind::Stream ||
      (kind == ai::ProviderError::Kind::Api && error.retryable())) {
    ++state.retryable_errors;
    if (in.services.selector) in.services.selector->mark_cooldown(selected);
    if (state.retryable_errors > kCallRetryableLimit)
      return {PassOutcome::EndWithError, call_unavailable_text(display)};
    return call_retry_pause(in, state);
  }
  return {PassOutcome::EndWithError, "Provider error: " + display};
}

// The stream closed after an Error event with text T.
PassResult call_stream_failed(const RunInputs& in, RunState& state, const std::string& text, RunEventSink& events) {
  VLOG_WARN(kLogTarget, "stream error: " + text, {{"session_id", in.session_id}});
  const ai::ProviderError error = ai::ProviderError::stream(text);
  const std::string_view category = ai::classify_error(error);
  if (category == "rate_limit") in.services.concurrency->record_rate_limit();
  if (error.is_transient()) {
    ++state.transient_errors;
    if (state.transient_errors <= kCallTransientLimit) return call_retry_pause(in, state);
  }
  ++state.retryable_errors;
  if (state.retryable_errors <= kCallRetryableLimit) {
    VLOG_WARN(kLogTarget, "retryable stream error, trying next provider",
              {{"reason", category}, {"retryable_retries", state.retryable_errors}});
    return call_retry_pause(in, state);
  }
  events.send(ai::StreamEvent::error_event(call_unavailable_text(text)), in.cancel);
  return {PassOutcome::LeaveLoop, {}};
}

}  // namespace

CallResult call_provider(const RunInputs& in, RunState& state, AssembledRequest assembled, RunEventSink& events) {
  const std::vector<ai::ProviderPtr> providers = in.services.providers->snapshot();
  if (providers.empty()) return {{PassOutcome::EndWithError, "No AI providers available"}, std::nullopt};

  std::size_t index = state.provider_rotation % providers.size();
  bool named_provider = false;
  if (!assembled.provider_part.empty()) {
    for (std::size_t i = 0; i < providers.size(); ++i) {
      if (providers[i]->id() == assembled.provider_part) {
        index = i;
        named_provider = true;
        break;
      }
    }
  }
  // A model of a provider that is not loaded means nothing to the one the rotation picked (a service asked
  // for another maker's model refuses every call): that provider answers with its own configured model.
  if (!assembled.provider_part.empty() && !named_provider) assembled.request.model.clear();
  const ai::ProviderPtr provider = providers[index];
  const ai::ChatRequest& request = assembled.request;
  VLOG_INFO(kLogTarget, "sending request to provider",
            {{"iteration", state.iteration},
             {"session_id", in.session_id},
             {"provider_idx", static_cast<std::uint64_t>(index)},
             {"provider_id", provider->id()},
             {"selected_model", assembled.selected_model},
             {"provider_count", static_cast<std::uint64_t>(providers.size())},
             {"message_count", static_cast<std::uint64_t>(request.messages.size())},
             {"tool_count", static_cast<std::uint64_t>(request.tools.size())},
             {"enable_thinking", request.thinking}});

  auto receiver = provider->stream(request, in.cancel);
  if (!receiver) {
    if (in.cancel.stop_requested()) return {{PassOutcome::EndQuietly, {}}, std::nullopt};
    return {call_failed(in, state, assembled.selected_model, receiver.error()), std::nullopt};
  }
  VLOG_INFO(kLogTarget, "provider stream started", {{"iteration", state.iteration}, {"session_id", in.session_id}});

  StreamedReply reply{.text = {}, .tool_calls = {}, .content_order = {}, .provider = provider};
  std::optional<std::string> stream_error;
  while (true) {
    auto next = receiver->receive(in.cancel);
    if (!next) {
      if (next.error() == common::RecvError::Closed) break;
      VLOG_INFO(kLogTarget, "run cancelled during LLM stream", {{"session_id", in.session_id}});
      return {{PassOutcome::EndQuietly, {}}, std::nullopt};
    }
    ai::StreamEvent& event = *next;
    switch (event.kind) {
      case ai::StreamEventKind::Text:
        reply.text += event.text;
        if (reply.content_order.empty() || reply.content_order.back().is_tool) reply.content_order.push_back({});
        events.send(std::move(event), in.cancel);
        break;
      case ai::StreamEventKind::ToolCall:
        if (event.tool_call) {
          VLOG_INFO(kLogTarget, "tool call received",
                    {{"session_id", in.session_id}, {"tool", event.tool_call->name}, {"tool_id", event.tool_call->id}});
          reply.content_order.push_back({.is_tool = true, .tool_index = reply.tool_calls.size()});
          reply.tool_calls.push_back(*event.tool_call);
        }
        events.send(std::move(event), in.cancel);
        break;
      case ai::StreamEventKind::Error:
        VLOG_WARN(kLogTarget, "stream error event",
                  {{"session_id", in.session_id}, {"error", event.error.value_or(std::string())}});
        // An Error without text still reports a failure; it must not pass for a good stream.
        stream_error = event.error && !event.error->empty() ? *event.error : std::string(kCallUnnamedStreamError);
        break;
      case ai::StreamEventKind::Done:
        if (event.metadata) state.provider_metadata = std::move(event.metadata);
        break;
      case ai::StreamEventKind::Thinking:
        VLOG_INFO(kLogTarget, "received thinking block", {{"session_id", in.session_id}});
        events.send(std::move(event), in.cancel);
        break;
      case ai::StreamEventKind::Usage:
        events.send(std::move(event), in.cancel);
        break;
      case ai::StreamEventKind::RateLimit:
        if (event.rate_limit) {
          in.services.concurrency->record_success(event.rate_limit);
          if (in.on_rate_limit) in.on_rate_limit(*event.rate_limit);
        }
        break;
      case ai::StreamEventKind::ToolResult:
      case ai::StreamEventKind::ApprovalRequest:
      case ai::StreamEventKind::AskRequest:
        break;
    }
  }

  { const orchestration::LlmPermit released = std::move(assembled.permit); }
  if (stream_error) return {call_stream_failed(in, state, *stream_error, events), std::nullopt};
  if (!reply.text.empty() || !reply.tool_calls.empty()) {
    state.transient_errors = 0;
    state.retryable_errors = 0;
  }
  in.services.concurrency->record_success();
  return {{PassOutcome::NextPass, {}}, std::move(reply)};
}

}  // namespace vexo::agent::runner

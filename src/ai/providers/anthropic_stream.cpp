#include "ai/providers/anthropic_stream.hpp"

#include <cstdint>
#include <optional>

#include "ai/sse.hpp"
#include "common/json_record.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace vexo::ai::providers::anthropic {

namespace {

namespace jr = common::json_record;

constexpr std::string_view kStreamLogTarget = "vexo_ai::providers::anthropic";

// The records one data payload is read into. Members not listed here are ignored; optional ones may be
// missing or null.
struct AnthropicUsage {
  std::int32_t input_tokens = 0;
  std::int32_t output_tokens = 0;
  std::optional<std::int32_t> cache_creation_input_tokens;
  std::optional<std::int32_t> cache_read_input_tokens;
};

struct AnthropicUsageDelta {
  std::optional<std::int32_t> input_tokens;
  std::optional<std::int32_t> output_tokens;
  std::optional<std::int32_t> cache_creation_input_tokens;
  std::optional<std::int32_t> cache_read_input_tokens;
};

struct AnthropicMessageStart {
  std::optional<AnthropicUsage> usage;
};

struct AnthropicContentBlock {
  std::string type;
  std::optional<std::string> id;
  std::optional<std::string> name;
};

struct AnthropicDelta {
  std::optional<std::string> type;
  std::optional<std::string> text;
  std::optional<std::string> thinking;
  std::optional<std::string> partial_json;
};

struct AnthropicError {
  std::string message;
};

struct AnthropicStreamEvent {
  std::string type;
  std::optional<AnthropicMessageStart> message;
  std::optional<AnthropicContentBlock> content_block;
  std::optional<AnthropicDelta> delta;
  std::optional<AnthropicUsageDelta> usage;
  std::optional<AnthropicError> error;
};

const jr::Reader<AnthropicStreamEvent>& anthropic_event_reader() {
  static const auto reader = [] {
    const auto usage = jr::record<AnthropicUsage>(
        "AnthropicUsage", {jr::field("input_tokens", &AnthropicUsage::input_tokens),
                           jr::field("output_tokens", &AnthropicUsage::output_tokens),
                           jr::field("cache_creation_input_tokens", &AnthropicUsage::cache_creation_input_tokens),
                           jr::field("cache_read_input_tokens", &AnthropicUsage::cache_read_input_tokens)});
    const auto usage_delta = jr::record<AnthropicUsageDelta>(
        "AnthropicUsageDelta",
        {jr::field("input_tokens", &AnthropicUsageDelta::input_tokens),
         jr::field("output_tokens", &AnthropicUsageDelta::output_tokens),
         jr::field("cache_creation_input_tokens", &AnthropicUsageDelta::cache_creation_input_tokens),
         jr::field("cache_read_input_tokens", &AnthropicUsageDelta::cache_read_input_tokens)});
    const auto message = jr::record<AnthropicMessageStart>(
        "AnthropicMessageStart", {jr::field("usage", &AnthropicMessageStart::usage, jr::optional(usage))});
    const auto block =
        jr::record<AnthropicContentBlock>("AnthropicContentBlock", {jr::field("type", &AnthropicContentBlock::type),
                                                                    jr::field("id", &AnthropicContentBlock::id),
                                                                    jr::field("name", &AnthropicContentBlock::name)});
    const auto delta = jr::record<AnthropicDelta>(
        "AnthropicDelta",
        {jr::field("type", &AnthropicDelta::type), jr::field("text", &AnthropicDelta::text),
         jr::field("thinking", &AnthropicDelta::thinking), jr::field("partial_json", &AnthropicDelta::partial_json)});
    const auto error = jr::record<AnthropicError>("AnthropicError", {jr::field("message", &AnthropicError::message)});
    return jr::record<AnthropicStreamEvent>(
        "AnthropicStreamEvent", {jr::field("type", &AnthropicStreamEvent::type),
                                 jr::field("message", &AnthropicStreamEvent::message, jr::optional(message)),
                                 jr::field("content_block", &AnthropicStreamEvent::content_block, jr::optional(block)),
                                 jr::field("delta", &AnthropicStreamEvent::delta, jr::optional(delta)),
                                 jr::field("usage", &AnthropicStreamEvent::usage, jr::optional(usage_delta)),
                                 jr::field("error", &AnthropicStreamEvent::error, jr::optional(error))});
  }();
  return reader;
}

// The first ill-formed UTF-8 sequence of the line, described with its length and body position.
std::optional<std::string> anthropic_utf8_error(std::string_view line, std::size_t body_offset) {
  std::size_t pos = 0;
  while (pos < line.size()) {
    if (static_cast<unsigned char>(line[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    if (!common::text::next_code_point(line, pos)) {
      return "invalid utf-8 sequence of " + std::to_string(pos - start) + " bytes from index " +
             std::to_string(body_offset + start);
    }
  }
  return std::nullopt;
}

}  // namespace

bool StreamDecoder::feed(std::string_view chunk) {
  if (ended_) return false;
  lines_.feed(chunk, [this](std::string_view line) { return on_line(line); });
  return !ended_;
}

void StreamDecoder::finish() {
  if (ended_) return;
  // A last line without its line feed is complete if it reads: an event object cannot parse when cut short.
  lines_.finish([this](std::string_view line) { return on_line(line); });
  if (ended_) return;
  // The body stopped before the message did: whatever arrived is incomplete, so this is no success. "eof"
  // marks it as a network-level failure that is worth an immediate retry.
  sink_(StreamEvent::error_event("unexpected eof: the stream ended before message_stop"));
  end_with(StreamEvent::done());
}

void StreamDecoder::fail(std::string_view what) {
  if (ended_) return;
  end_with(StreamEvent::error_event("stream read error: " + std::string(what)));
}

void StreamDecoder::end_with(StreamEvent event) {
  ended_ = true;
  tool_id_.clear();
  tool_name_.clear();
  tool_input_.clear();
  sink_(std::move(event));
}

bool StreamDecoder::on_line(std::string_view line) {
  const std::size_t offset = line_offset_;
  line_offset_ += line.size() + 1;
  if (auto bad = anthropic_utf8_error(line, offset)) {
    end_with(StreamEvent::error_event("invalid utf8: " + *bad));
    return false;
  }
  const auto parsed = sse::parse_line(line);
  if (!parsed) return true;
  if (std::holds_alternative<sse::Done>(*parsed)) {
    end_with(StreamEvent::done());
    return false;
  }
  if (const auto* data = std::get_if<sse::Data>(&*parsed)) on_payload(data->payload);
  return !ended_;
}

void StreamDecoder::on_payload(std::string_view payload) {
  auto read = jr::read(payload, anthropic_event_reader());
  if (!read) {
    if (common::log::enabled(common::log::Level::Debug, kStreamLogTarget)) {
      VLOG_DEBUG(kStreamLogTarget,
                 redact_("failed to parse Anthropic event: " + read.error() + ", data: " + std::string(payload)));
    }
    return;
  }
  AnthropicStreamEvent& event = *read;
  if (event.type == "message_start") {
    if (event.message && event.message->usage) {
      const auto& usage = *event.message->usage;
      sink_(StreamEvent::usage_event({usage.input_tokens, usage.output_tokens,
                                      usage.cache_creation_input_tokens.value_or(0),
                                      usage.cache_read_input_tokens.value_or(0)}));
    }
  } else if (event.type == "content_block_start") {
    if (event.content_block && event.content_block->type == "tool_use") {
      tool_id_ = event.content_block->id.value_or("");
      tool_name_ = event.content_block->name.value_or("");
      tool_input_.clear();
    }
  } else if (event.type == "content_block_delta") {
    if (!event.delta || !event.delta->type) return;
    auto& delta = *event.delta;
    if (*delta.type == "text_delta" && delta.text) {
      sink_(StreamEvent::text_delta(std::move(*delta.text)));
    } else if (*delta.type == "thinking_delta" && delta.thinking) {
      sink_(StreamEvent::thinking(std::move(*delta.thinking)));
    } else if (*delta.type == "input_json_delta" && delta.partial_json) {
      tool_input_ += *delta.partial_json;
    }
  } else if (event.type == "content_block_stop") {
    if (!tool_id_.empty()) complete_tool_call();
  } else if (event.type == "message_delta") {
    if (event.usage) {
      const auto& usage = *event.usage;
      sink_(StreamEvent::usage_event({usage.input_tokens.value_or(0), usage.output_tokens.value_or(0),
                                      usage.cache_creation_input_tokens.value_or(0),
                                      usage.cache_read_input_tokens.value_or(0)}));
    }
  } else if (event.type == "message_stop") {
    end_with(StreamEvent::done());
  } else if (event.type == "error") {
    end_with(StreamEvent::error_event(event.error ? std::move(event.error->message) : "unknown error"));
  }
}

void StreamDecoder::complete_tool_call() {
  // The fragments joined must form one JSON value; a missing or broken input becomes an empty object so the
  // call still reaches the runner, which reports the tool's own complaint back to the model.
  auto input = nlohmann::json::parse(tool_input_, nullptr, false);
  if (input.is_discarded()) input = nlohmann::json::object();
  sink_(StreamEvent::tool_call_event({std::move(tool_id_), std::move(tool_name_), std::move(input)}));
  tool_id_.clear();
  tool_name_.clear();
  tool_input_.clear();
}

}  // namespace vexo::ai::providers::anthropic

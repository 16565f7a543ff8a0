#include "ai/providers/anthropic_stream.hpp"

#include <cstdint>
#include <optional>

#include "ai/providers/anthropic_event.hpp"
#include "ai/providers/openai_utf8.hpp"
#include "ai/sse.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace vexo::ai::providers::anthropic {

namespace {

constexpr std::string_view kStreamLogTarget = "vexo_ai::providers::anthropic";

// The first ill-formed UTF-8 sequence of the line, described with its length and body position.
std::optional<std::string> anthropic_utf8_error(std::string_view line, std::size_t body_offset) {
  std::size_t pos = 0;
  while (pos < line.size()) {
    pos = skip_ascii(line, pos);
    if (pos == line.size()) break;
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
  // Nearly every payload is a content delta of plain form, read without building a document; the strict
  // reader takes the others and says what is wrong with a bad one.
  if (auto delta = read_plain_delta(payload)) {
    on_delta(*delta);
    return;
  }
  auto read = parse_event(payload);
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
    if (event.delta) on_delta(*event.delta);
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

void StreamDecoder::on_delta(AnthropicDelta& delta) {
  if (!delta.type) return;
  if (*delta.type == "text_delta" && delta.text) {
    sink_(StreamEvent::text_delta(std::move(*delta.text)));
  } else if (*delta.type == "thinking_delta" && delta.thinking) {
    sink_(StreamEvent::thinking(std::move(*delta.thinking)));
  } else if (*delta.type == "input_json_delta" && delta.partial_json) {
    tool_input_ += *delta.partial_json;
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

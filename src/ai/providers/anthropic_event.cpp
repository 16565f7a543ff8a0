/*
 * Reads one stream payload in two ways that yield the same record. The strict way runs the payload
 * through a tree of record readers that is built once and shared by every call. The quick way
 * walks a cursor over the text, marks each member it meets in a bit mask and returns nothing at
 * the first sign of another shape. That empty result is no error: it only tells the caller to hand
 * the same payload to the strict reader.
 */
#include "ai/providers/anthropic_event.hpp"

#include "ai/providers/plain_json.hpp"
#include "common/json_record.hpp"

namespace vexo::ai::providers::anthropic {

namespace {

namespace jr = common::json_record;

const jr::Reader<AnthropicStreamEvent>& anthropic_event_reader() {
  // The static is initialised once, even when several threads arrive together, and is only read
  // afterwards. Inside, nested records come first because the outer ones take their readers as
  // arguments.
  static const auto reader = [] {
    const auto usage = jr::record<AnthropicUsage>(
        "AnthropicUsage", {jr::field("input_tokens", &AnthropicUsage::input_tokens),
                           jr::field("output_tokens", &AnthropicUsage::output_tokens),
                           jr::field("cache_creation_input_tokens", &AnthropicUsage::cache_creation_input_tokens),
                           jr::field("cache_read_input_tokens", &AnthropicUsage::cache_read_input_tokens)});
    // Kept apart from the usage record above because here every count may be absent, whereas there
    // the input and output counts are plain integers.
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

// A delta member that is a string or null; a member given twice is not plain.
bool anthropic_plain_member(plain_json::Cursor& in, std::uint32_t& seen, std::uint32_t bit,
                            std::optional<std::string>& out) {
  std::optional<plain_json::Text> text;
  // The duplicate check runs first, so a repeated member ends the read before its value can
  // overwrite the earlier one.
  if (!plain_json::first_time(seen, bit) || !in.nullable_text(text)) return false;
  // A null leaves the member unset, just as if it were missing, but its bit is already taken.
  if (text) out = text->decoded();
  return true;
}

bool anthropic_plain_delta(plain_json::Cursor& in, AnthropicDelta& delta) {
  // This mask is separate from the caller's, since both objects have a "type" member. It is not
  // checked at the end, so any of the four may be missing.
  std::uint32_t seen = 0;
  return plain_json::object(in, [&](std::string_view key) {
    if (key == "type") return anthropic_plain_member(in, seen, 1, delta.type);
    if (key == "text") return anthropic_plain_member(in, seen, 2, delta.text);
    if (key == "thinking") return anthropic_plain_member(in, seen, 4, delta.thinking);
    if (key == "partial_json") return anthropic_plain_member(in, seen, 8, delta.partial_json);
    return false;
  });
}

}  // namespace

std::expected<AnthropicStreamEvent, std::string> parse_event(std::string_view payload) {
  return jr::read(payload, anthropic_event_reader());
}

std::optional<AnthropicDelta> read_plain_delta(std::string_view payload) {
  plain_json::Cursor in(payload);
  AnthropicDelta delta;
  std::uint32_t seen = 0;
  const bool plain = plain_json::object(in, [&](std::string_view key) {
    if (key == "type") {
      const auto type = in.text();
      return plain_json::first_time(seen, 1) && type && type->is("content_block_delta");
    }
    // The number is checked but not kept. A value that does not fit, such as -1, sends the payload
    // to the strict reader, whose record has no index.
    if (key == "index") return plain_json::first_time(seen, 2) && in.u32().has_value();
    if (key == "delta") return plain_json::first_time(seen, 4) && anthropic_plain_delta(in, delta);
    return false;
  });
  // The type is required; a delta-less event is read strictly (it is rare and means nothing).
  if (!plain || !in.at_end() || seen != 7) return std::nullopt;
  // Reached only with all three bits set, 1 + 2 + 4 = 7; a payload without "index" stops at 5 and
  // gets no result here.
  return delta;
}

std::optional<AnthropicStreamEvent> read_plain_event(std::string_view payload) {
  auto delta = read_plain_delta(payload);
  if (!delta) return std::nullopt;
  AnthropicStreamEvent event;
  // Set by hand because the delta reader checks the outer type without returning it.
  event.type = "content_block_delta";
  event.delta = std::move(*delta);
  return event;
}

}  // namespace vexo::ai::providers::anthropic

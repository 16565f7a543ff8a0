#pragma once
// One data payload of a streamed Messages API answer, read into its record. parse_event is the strict
// reader and the judge of every payload; read_plain_event reads the one shape that makes up nearly all of a
// stream (a content delta, as the service writes it) without building a document, and gives up on anything
// else, so the decoder falls back to parse_event.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vexo::ai::providers::anthropic {

// Members not listed here are ignored; optional ones may be missing or null.
struct AnthropicUsage {
  std::int32_t input_tokens = 0;
  std::int32_t output_tokens = 0;
  std::optional<std::int32_t> cache_creation_input_tokens;
  std::optional<std::int32_t> cache_read_input_tokens;
  bool operator==(const AnthropicUsage&) const = default;
};

struct AnthropicUsageDelta {
  std::optional<std::int32_t> input_tokens;
  std::optional<std::int32_t> output_tokens;
  std::optional<std::int32_t> cache_creation_input_tokens;
  std::optional<std::int32_t> cache_read_input_tokens;
  bool operator==(const AnthropicUsageDelta&) const = default;
};

struct AnthropicMessageStart {
  std::optional<AnthropicUsage> usage;
  bool operator==(const AnthropicMessageStart&) const = default;
};

struct AnthropicContentBlock {
  std::string type;
  std::optional<std::string> id;
  std::optional<std::string> name;
  bool operator==(const AnthropicContentBlock&) const = default;
};

struct AnthropicDelta {
  std::optional<std::string> type;
  std::optional<std::string> text;
  std::optional<std::string> thinking;
  std::optional<std::string> partial_json;
  bool operator==(const AnthropicDelta&) const = default;
};

struct AnthropicError {
  std::string message;
  bool operator==(const AnthropicError&) const = default;
};

struct AnthropicStreamEvent {
  std::string type;
  std::optional<AnthropicMessageStart> message;
  std::optional<AnthropicContentBlock> content_block;
  std::optional<AnthropicDelta> delta;
  std::optional<AnthropicUsageDelta> usage;
  std::optional<AnthropicError> error;
  bool operator==(const AnthropicStreamEvent&) const = default;
};

// Reads one payload strictly; the error names the first problem and its line and column.
std::expected<AnthropicStreamEvent, std::string> parse_event(std::string_view payload);

// The same record as parse_event for a content_block_delta of plain form (members "type", "index" and
// "delta"; in the delta "type", "text", "thinking" and "partial_json", each a string or null; no \u escapes);
// nothing for any other payload. The payload must be valid UTF-8.
std::optional<AnthropicStreamEvent> read_plain_event(std::string_view payload);
// The delta of such a payload alone (its type is then "content_block_delta"), as the decoder wants it.
std::optional<AnthropicDelta> read_plain_delta(std::string_view payload);

}  // namespace vexo::ai::providers::anthropic

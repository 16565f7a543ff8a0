#pragma once
// The vocabulary every model back-end and every caller of a model shares: the request, its messages and
// tool definitions, the tool-call and tool-result records, and the stream events a provider delivers.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::ai {

// An image attached to a user message: its MIME type and the bytes as base64 text.
struct ImageContent {
  std::string media_type;
  std::string data;
};

// A stored tool-result image: "data:<type>[;base64],<data>" gives its type and data (views into url);
// anything else is taken whole as PNG data.
struct ImageUrlParts {
  std::string_view media_type;
  std::string_view data;
};
ImageUrlParts split_image_data_url(std::string_view url);

// One tool offered to the model; input_schema is the JSON Schema object of the tool's input.
struct ToolDefinition {
  std::string name;
  std::string description;
  nlohmann::json input_schema;
};

struct ChatMessage {
  std::string role;  // "user", "assistant" or "tool"
  std::string content;
  std::optional<std::vector<ImageContent>> images;
  std::optional<nlohmann::json> tool_calls;    // assistant: array of SessionToolCall objects
  std::optional<nlohmann::json> tool_results;  // tool: array of SessionToolResult objects
};

struct ChatRequest {
  std::vector<ChatMessage> messages;
  std::vector<ToolDefinition> tools;
  std::string system;
  std::string static_system;  // the leading part of system that stays the same from turn to turn
  std::string model;          // empty: the provider's own model
  double temperature = 0.0;   // sent only when greater than 0, by the providers that send it at all
  std::optional<std::map<std::string, std::string>> metadata;
  std::int32_t max_tokens = 0;  // 0 or negative: the provider's default
  bool thinking = false;
};

// One tool call requested by the model.
struct SessionToolCall {
  std::string id;
  std::string name;
  nlohmann::json input;  // any JSON value, held unchanged
};

// The result of one tool call.
struct SessionToolResult {
  std::string tool_call_id;
  std::string content;
  bool is_error = false;
  std::optional<std::string> image_url;  // a data URL
};

struct TokenUsage {
  std::int32_t input_tokens = 0;
  std::int32_t output_tokens = 0;
  std::int32_t cache_creation_tokens = 0;
  std::int32_t cache_read_tokens = 0;
};

// Rate-limit figures from response headers; which header fills which field is each provider's business.
struct RateLimitInfo {
  std::optional<std::uint64_t> requests_remaining;
  std::optional<std::uint64_t> tokens_remaining;
  std::optional<double> requests_reset;  // seconds until the request limit resets
  std::optional<std::uint64_t> session_limit_tokens;
  std::optional<std::uint64_t> session_remaining_tokens;
  std::optional<std::uint64_t> weekly_limit_tokens;
  std::optional<std::uint64_t> weekly_remaining_tokens;
  std::optional<std::string> session_reset;
  std::optional<std::string> weekly_reset;
  bool operator==(const RateLimitInfo&) const = default;
};

enum class StreamEventKind : std::uint8_t {
  Text = 0,
  ToolCall = 1,
  ToolResult = 2,  // the agent runner's own channel only
  Error = 3,
  Done = 4,
  Thinking = 5,
  Usage = 6,
  RateLimit = 7,
  ApprovalRequest = 8,  // the agent runner's own channel only
  AskRequest = 9,       // the agent runner's own channel only
};

// One item of a stream; each kind uses some fields and leaves the rest empty.
struct StreamEvent {
  StreamEventKind kind = StreamEventKind::Text;
  std::string text;
  std::optional<SessionToolCall> tool_call;
  std::optional<std::string> error;
  std::optional<nlohmann::json> value;
  std::optional<std::map<std::string, std::string>> metadata;
  std::optional<TokenUsage> usage;
  std::optional<RateLimitInfo> rate_limit;

  static StreamEvent text_delta(std::string text);
  static StreamEvent thinking(std::string text);
  static StreamEvent tool_call_event(SessionToolCall call);
  static StreamEvent error_event(std::string message);
  static StreamEvent done(std::optional<std::map<std::string, std::string>> metadata = std::nullopt);
  static StreamEvent usage_event(TokenUsage usage);
  static StreamEvent rate_limit_event(RateLimitInfo info);
};

// Reads a JSON array of tool calls (objects by key, or arrays [id, name, input]). Any element that does not
// read fails the whole list (nothing is returned).
std::optional<std::vector<SessionToolCall>> read_tool_calls(const nlohmann::json& value);
// Reads a JSON array of tool results (objects, or arrays [tool_call_id, content, is_error?, image_url?]).
std::optional<std::vector<SessionToolResult>> read_tool_results(const nlohmann::json& value);

nlohmann::json to_json(const SessionToolCall& call);
nlohmann::json to_json(const SessionToolResult& result);

}  // namespace vexo::ai

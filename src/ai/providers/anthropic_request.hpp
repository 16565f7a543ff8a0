#pragma once
// Turns a ChatRequest into the JSON body of one streamed Messages API call: roles mapped, system messages
// folded into the system prompt, unpartnered tool calls and results left out, tool-result images split out of
// their data URLs, and prompt-cache markers placed on the stable prefix and the tail of the conversation.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ai/types.hpp"

namespace vexo::ai::providers::anthropic {

// Output tokens when the request names no maximum; thinking answers get more room.
inline constexpr std::int32_t kDefaultMaxTokens = 8192;
inline constexpr std::int32_t kDefaultThinkingMaxTokens = 16384;
// The reasoning budget asked for, lowered to fit below max_tokens; below the API's minimum thinking is left out.
inline constexpr std::int32_t kThinkingBudget = 10000;
inline constexpr std::int32_t kMinThinkingBudget = 1024;
// The API refuses a request with more cache markers than this.
inline constexpr int kMaxCacheMarkers = 4;

struct RequestBody {
  std::string json;               // compact UTF-8 JSON, members in the API's documented order
  std::string model;              // the model written into the body
  std::size_t message_count = 0;  // messages in the body after conversion
};

// Builds the body; default_model is used when the request names none. Never fails: unreadable tool values
// are skipped and invalid UTF-8 in texts is replaced by U+FFFD so the body is always valid JSON.
RequestBody build_request_body(const ChatRequest& request, std::string_view default_model);

}  // namespace vexo::ai::providers::anthropic

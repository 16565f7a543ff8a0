#pragma once
// The Chat Completions request body built from a ChatRequest: the conversation cleaned of tool calls without
// results (and results without calls), system prompt first, images as data URLs, tools as function tools.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "ai/types.hpp"

namespace vexo::ai::providers::openai {

struct ChatCompletionBody {
  nlohmann::json value;               // every object's members in ascending key order
  std::size_t message_count = 0;      // messages sent, the system prompt included
  std::uint32_t skipped_orphans = 0;  // stored tool calls left out because no result answers them
};

// The body for one streamed turn; model is the chosen model (the request's, else the provider's).
ChatCompletionBody build_chat_completion_body(const ChatRequest& request, const std::string& model);

// Compact JSON text of the body; invalid UTF-8 inside stored texts is sent as U+FFFD.
std::string write_body(const nlohmann::json& value);

}  // namespace vexo::ai::providers::openai

#pragma once
// The plain-text conversation handed to an agent command-line program on its standard input. The program
// keeps no state between requests, so every request carries the whole conversation again.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ai/types.hpp"

namespace vexo::ai::providers::cli {

// One tool result as the transcript reads it: an object with "tool_call_id", "content" and an optional
// boolean "_is_error", or an array of two or three values in that order.
struct ToolResultEntry {
  std::string tool_call_id;
  std::string content;
  bool is_error = false;  // read but unused: the stored results name it "is_error", so it is false in practice
};

// Reads a message's tool-result value; nothing when it is not an array or any element does not read.
std::optional<std::vector<ToolResultEntry>> read_tool_result_entries(const nlohmann::json& value);

// The conversation as "[User]" / "[Assistant]" / "[System]" blocks joined by blank lines. Tool messages
// count as user messages and carry their results as "[Tool Result: <id>]" sections; consecutive messages
// of one role share a block, and a message whose text the block already contains is dropped.
std::string build_transcript(const std::vector<ChatMessage>& messages);

}  // namespace vexo::ai::providers::cli

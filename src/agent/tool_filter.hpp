#pragma once
// Decides, once per turn, which keyword groups the recent conversation touches. Every tool is still offered on
// every turn; the matched groups only switch on optional sections of the tool guide.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/types.hpp"
#include "db/queries/chats.hpp"

namespace vexo::agent::tool_filter {

// A tool, or a part of the os tool, with the lower-case keywords that make it relevant.
struct ToolGroup {
  std::string_view name;
  std::span<const std::string_view> keywords;
};

// The fixed table of the 13 groups, in matching order.
std::span<const ToolGroup> tool_groups();

// The tools to offer (all of them, in registry order) and the names of the matched groups (in table order).
struct ToolFilterResult {
  std::vector<ai::ToolDefinition> tools;
  std::vector<std::string> matched_groups;
};

// Matches the groups against the five newest user and assistant messages and the tools called so far in the
// run; an empty tool list gives an empty result.
ToolFilterResult filter_tools(std::span<const ai::ToolDefinition> tools,
                              std::span<const db::queries::ChatMessage> messages,
                              std::span<const std::string> called_tools);

}  // namespace vexo::agent::tool_filter

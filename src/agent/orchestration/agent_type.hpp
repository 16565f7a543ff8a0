#pragma once
// The three kinds of sub-agent and the short system prompt that fixes each one's role.
#include <string>
#include <string_view>

namespace vexo::agent::orchestration {

enum class AgentType { Explore, Plan, General };

// "explore" and "plan" after full lower-casing (no trimming); every other text, the empty one too, is General.
AgentType agent_type_from_name(std::string_view name);
// "explore", "plan" or "general".
std::string_view agent_type_name(AgentType type);
// The base instructions every sub-agent gets, two line feeds, then the paragraph of its kind.
std::string subagent_system_prompt(AgentType type);

}  // namespace vexo::agent::orchestration

/*
 * Maps sub-agent kinds to and from their names and builds the system prompt for each kind. A name
 * read from text becomes an enum value first, and the prompt is then chosen by that value.
 */
#include "agent/orchestration/agent_type.hpp"

#include "common/text.hpp"

namespace vexo::agent::orchestration {

namespace {

// The iteration limit in this text is an instruction to the model; nothing here counts iterations.
constexpr std::string_view kSubagentBase =
    "You are a focused sub-agent working on a specific task. Complete your assigned task and report results "
    "concisely. Do not take on work outside your task scope. Maximum 50 iterations.";

std::string_view agent_type_paragraph(AgentType type) {
  switch (type) {
    case AgentType::Explore:
      return "You are an EXPLORATION agent. Search, read, and research. Do NOT modify files or execute destructive "
             "commands. Report your findings clearly.";
    case AgentType::Plan:
      return "You are a PLANNING agent. Analyze the task, break down steps, identify files and patterns. Produce a "
             "clear actionable plan. Do NOT implement anything.";
    // General leaves the switch and shares the final return with values outside the enumerators.
    // Having no default label lets compilers warn when a new kind is not handled.
    case AgentType::General:
      break;
  }
  return "You have full tool access. Execute the task using whatever tools are needed.";
}

}  // namespace

AgentType agent_type_from_name(std::string_view name) {
  const std::string lower = common::text::to_lower(name);
  if (lower == "explore") return AgentType::Explore;
  if (lower == "plan") return AgentType::Plan;
  return AgentType::General;
}

// Each name returned here is turned back into the same kind by agent_type_from_name().
std::string_view agent_type_name(AgentType type) {
  switch (type) {
    case AgentType::Explore:
      return "explore";
    case AgentType::Plan:
      return "plan";
    case AgentType::General:
      break;
  }
  return "general";
}

std::string subagent_system_prompt(AgentType type) {
  std::string prompt(kSubagentBase);
  prompt += "\n\n";
  prompt += agent_type_paragraph(type);
  return prompt;
}

}  // namespace vexo::agent::orchestration

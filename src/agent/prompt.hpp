#pragma once
// The prompt texts of an agent run: the base system prompt that stays fixed for a run, the tool guide and the
// active-tools list that follow it on every turn. Pure text functions: no I/O, no locks, no failure.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::agent::prompt {

// What the base prompt of one run is built from.
struct BasePromptContext {
  std::string agent_name;                     // replaces every "{agent_name}" in the finished prompt
  std::vector<std::string> skill_lines;       // skill lines of the run, one part joined by single line breaks
  std::string model_list;                     // models the user may switch to; empty adds no section
  std::optional<std::string> active_skill;    // instructions of the skill chosen for the run
  std::optional<std::string> memory_context;  // identity, directives and memories; placed first when non-empty
  std::optional<std::string> identity;        // replaces the default identity text when non-empty
};

// The name and description of a skill, as a skill line shows them.
struct SkillSummary {
  std::string_view name;
  std::string_view description;
};

// The base system prompt: memory context, rule line, identity, the fixed guidance, skills and model switching.
std::string build_base_prompt(const BasePromptContext& context);

// A caller-supplied base prompt followed by the memory context; the base alone when the memory text is empty.
std::string memory_context_section(std::string_view base, std::string_view memory);

// One "Available skill: <name> — <description>" line per skill, in the order given.
std::vector<std::string> format_skill_lines(std::span<const SkillSummary> skills);

// How to call each offered tool: the guide header, the sections of the offered tool keys (in tool order) and of
// the matched group keys (in group order), then the connected MCP servers.
std::string build_tool_guide(std::span<const std::string> tool_names, std::span<const std::string> matched_groups);

// The exact names the model may call on this turn; empty when no tool is offered.
std::string active_tools_section(std::span<const std::string> tool_names);

}  // namespace vexo::agent::prompt

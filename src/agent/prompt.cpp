/*
 * Assembles the text that tells the model who it is and which tools it has. build_base_prompt
 * joins memory, identity, fixed guidance, skills and models into one prompt and then fills in the
 * agent's name. build_tool_guide adds guide sections for the given tools and groups and ends with
 * a listing of MCP tools by server, while the other public functions format single sections. The
 * fixed wording comes from fixed_text, looked up by the names in the tables.
 */
#include "agent/prompt.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "agent/prompt_texts.hpp"
#include "common/text.hpp"

namespace vexo::agent::prompt {
namespace {

// The fixed guidance after the identity, in prompt order; each file is one part.
constexpr std::array<std::string_view, 8> kPromptGuidanceParts = {
    "base_tool_success",  "base_tool_definitions", "base_communication_style", "base_inline_media",
    "base_memory_system", "base_tool_routing",     "base_tool_execution",      "base_shared_computer",
};

// Tool keys and group keys with the file of their guide section.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kPromptToolSections = {{
    {"os", "guide_os"},
    {"web", "guide_web"},
    {"mcp", "guide_mcp"},
    {"role", "guide_role"},
    {"loop", "guide_loop"},
    {"work", "guide_work"},
    {"agent", "guide_agent"},
    {"event", "guide_event"},
    {"skill", "guide_skill"},
    {"message", "guide_message"},
    {"execute", "guide_execute"},
}};
// Searched only for matched groups, as the table above is only for tool names; a key in the wrong
// table is not found.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kPromptGroupSections = {{
    {"app", "guide_app"},
    {"music", "guide_music"},
    {"desktop", "guide_desktop"},
    {"keychain", "guide_keychain"},
    {"settings", "guide_settings"},
    {"spotlight", "guide_spotlight"},
    {"organizer", "guide_organizer"},
}};

constexpr std::string_view kPromptAgentNamePlaceholder = "{agent_name}";
constexpr std::string_view kPromptMcpPrefix = "mcp__";
constexpr std::string_view kPromptMcpSeparator = "__";

// Returns the address of the string that fixed_text refers to, so no copy is made, and null for a
// key without a section. Callers must test for null, since tool names outside the table are
// normal.
const std::string* prompt_section_for(std::span<const std::pair<std::string_view, std::string_view>> table,
                                      std::string_view key) {
  for (const auto& [name, file] : table) {
    if (name == key) return &fixed_text(file);
  }
  return nullptr;
}

// The separator goes between parts, even around an empty one: "a", "" and "b" joined by ", " give
// "a, , b". For this reason build_base_prompt leaves empty optional parts out of its list.
std::string prompt_join(std::span<const std::string> parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

bool prompt_has_text(const std::optional<std::string>& value) { return value.has_value() && !value->empty(); }

// Splits "mcp__server__tool" into its server key and tool name; the tool name keeps any further "__". Nothing
// when the name does not give exactly three pieces.
std::optional<std::pair<std::string_view, std::string_view>> prompt_split_mcp_name(std::string_view name) {
  // For "mcp__files__read__all" the first separator is at 3, the rest is "files__read__all" and
  // its separator is at 5, which gives "files" and "read__all". A server key therefore cannot
  // itself contain a double underscore.
  const std::size_t first = name.find(kPromptMcpSeparator);
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view rest = name.substr(first + kPromptMcpSeparator.size());
  const std::size_t second = rest.find(kPromptMcpSeparator);
  if (second == std::string_view::npos) return std::nullopt;
  return std::pair{rest.substr(0, second), rest.substr(second + kPromptMcpSeparator.size())};
}

// Works on views into tool_names, which must stay unchanged until the listing is written. Without
// a name that starts with the prefix, the guide is left as it was.
void prompt_append_mcp_listing(std::string& guide, std::span<const std::string> tool_names) {
  std::vector<std::string_view> mcp_names;
  for (const auto& name : tool_names) {
    if (std::string_view(name).starts_with(kPromptMcpPrefix)) mcp_names.push_back(name);
  }
  if (mcp_names.empty()) return;

  // Servers in the order their first tool appears.
  std::vector<std::pair<std::string_view, std::vector<std::string_view>>> servers;
  for (const auto name : mcp_names) {
    const auto split = prompt_split_mcp_name(name);
    // A name such as "mcp__solo" passes the prefix test but has no tool piece, so it is not listed
    // under a server.
    if (!split) continue;
    auto server = std::find_if(servers.begin(), servers.end(), [&](const auto& s) { return s.first == split->first; });
    // insert may move the elements and invalidate old iterators, so the one it returns is used for
    // the push_back that follows.
    if (server == servers.end()) server = servers.insert(servers.end(), {split->first, {}});
    server->second.push_back(split->second);
  }

  guide += "\n\n## Connected MCP Servers\n\n";
  guide += "These are tools from external MCP servers you are connected to. ";
  guide += "Call them directly by their full name (e.g., mcp__server__tool_name). ";
  guide += "They are NOT skills — they are live tools available right now.\n";
  for (const auto& [key, tools] : servers) {
    std::string display(key);
    // Changes only the heading, where "home_files" is shown as "home.files". The key itself stays
    // as it is because the search for an example below needs the original spelling.
    std::replace(display.begin(), display.end(), '_', '.');
    guide += "\n### " + display + " (MCP)\nTools: ";
    for (std::size_t i = 0; i < tools.size(); ++i) {
      if (i > 0) guide += ", ";
      guide += tools[i];
    }
    guide += "\n";
    // The example is matched on the server key as a substring, which may pick another server's tool when one
    // key is contained in another; kept so because the example only illustrates the calling form.
    std::string_view example = "mcp__server__tool";
    const auto found = std::find_if(mcp_names.begin(), mcp_names.end(),
                                    [&](std::string_view name) { return name.find(key) != std::string_view::npos; });
    if (found != mcp_names.end()) example = *found;
    guide += "Call like: ";
    guide += example;
    guide += "(input)\n";
  }
}

}  // namespace

std::string build_base_prompt(const BasePromptContext& context) {
  std::vector<std::string> parts;
  if (prompt_has_text(context.memory_context)) parts.push_back(*context.memory_context);
  // Added even when there is no memory text, in which case the prompt opens with this rule.
  parts.emplace_back("---");
  // An absent or empty identity falls back to the fixed one, so the prompt has an identity part in
  // either case.
  parts.push_back(prompt_has_text(context.identity) ? *context.identity : fixed_text("base_identity"));
  for (const auto name : kPromptGuidanceParts) parts.push_back(fixed_text(name));
  if (!context.skill_lines.empty()) parts.push_back(prompt_join(context.skill_lines, "\n"));
  if (prompt_has_text(context.active_skill)) parts.push_back(*context.active_skill);
  if (!context.model_list.empty()) {
    parts.push_back("## Model Switching\n\nUsers can ask to switch models. Available models:\n" + context.model_list +
                    "\n\nWhen a user asks to switch models, acknowledge the request and confirm the switch.");
  }
  // One forward pass, so a name that itself contains the placeholder stays as given.
  std::string out = prompt_join(parts, "\n\n");
  // Runs after the join so that the name reaches placeholders in all parts, including the memory
  // text, a supplied identity and the active skill.
  common::text::replace_all(out, kPromptAgentNamePlaceholder, context.agent_name);
  return out;
}

std::string memory_context_section(std::string_view base, std::string_view memory) {
  std::string out(base);
  // Empty memory returns the base unchanged, so no heading is left without content below it.
  if (memory.empty()) return out;
  out += "\n\n# Memory context\n";
  out += memory;
  return out;
}

std::vector<std::string> format_skill_lines(std::span<const SkillSummary> skills) {
  std::vector<std::string> lines;
  lines.reserve(skills.size());
  for (const auto& skill : skills) {
    std::string line = "Available skill: ";
    line += skill.name;
    line += " — ";
    line += skill.description;
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string build_tool_guide(std::span<const std::string> tool_names, std::span<const std::string> matched_groups) {
  std::string guide =
      "## Your Tools (VAZER Pattern)\n\nYour tools use the VAZER pattern: Single Tool, Resource, Action, "
      "Parameters.\nCall them like: tool_name(resource: \"resource\", action: \"action\", param: \"value\")";

  // Shared by both loops, so a repeated name adds its section once and a group key already given
  // as a tool name is skipped. Sections follow the order of the inputs, not that of the tables.
  // The views point into the two input spans.
  std::set<std::string_view> seen;
  for (const auto& name : tool_names) {
    if (!seen.insert(name).second) continue;
    if (const auto* section = prompt_section_for(kPromptToolSections, name)) {
      guide += "\n\n";
      guide += *section;
    }
  }
  for (const auto& name : matched_groups) {
    if (!seen.insert(name).second) continue;
    if (const auto* section = prompt_section_for(kPromptGroupSections, name)) {
      guide += "\n\n";
      guide += *section;
    }
  }
  // Gets the full list of names, because MCP tools have no entry in the section table and were
  // passed over by the loop above.
  prompt_append_mcp_listing(guide, tool_names);
  return guide;
}

std::string active_tools_section(std::span<const std::string> tool_names) {
  // Without tools the section is left out entirely instead of announcing an empty list.
  if (tool_names.empty()) return {};
  return "## Active Tools\nTool names are case-sensitive. Call tools exactly as listed: " +
         prompt_join(tool_names, ", ") +
         "\nThese are your ONLY tools for this turn. Do not reference or attempt to call any tool not in this list.";
}

}  // namespace vexo::agent::prompt

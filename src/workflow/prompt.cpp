/*
 * Assembles the prompt for one activity: a system text and a user message that repeats the intent.
 * build_activity_prompt passes a single string through the append helpers, so the order of its
 * calls is the order of the sections the model reads. A helper with nothing to show, such as
 * append_steps without steps, adds no heading. Fixed wording comes from the embedded prompt files,
 * looked up by name through prompt_text.
 */
#include <string>

#include "common/text.hpp"
#include "workflow/engine.hpp"

namespace vexo::workflow {
namespace {

// The map is filled once, on first use, and lives as long as the process, so the returned
// reference stays valid. An unknown name yields a reference to the static `missing` string, not an
// error.
const std::string& prompt_text(std::string_view name) {
  static const std::map<std::string, std::string, std::less<>> texts = [] {
    std::map<std::string, std::string, std::less<>> out;
    for (const auto& file : prompt_files()) {
      out.emplace(std::string(file.name), common::embedded::read(prompt_files(), file.name).value_or(""));
    }
    return out;
  }();
  static const std::string missing;
  const auto found = texts.find(name);
  return found == texts.end() ? missing : found->second;
}

// Invalid UTF-8 inside a string is replaced with U+FFFD, where the default handler would throw.
// Non-ASCII text is kept unescaped.
std::string prompt_compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_skills(std::string& out, const Activity& activity, const SkillTexts* skill_texts) {
  if (skill_texts == nullptr) return;
  std::string section;
  for (const auto& name : activity.skills) {
    const auto found = skill_texts->find(name);
    // A skill without a loaded text is skipped; the heading below is written only if at least one
    // was found.
    if (found == skill_texts->end()) continue;
    section += found->second;
    section += "\n\n";
  }
  if (!section.empty()) out += "## Skills\n" + section;
}

void append_tools(std::string& out, const ToolList& tools) {
  if (tools.empty()) return;
  out += "## Available Tools\n";
  out += prompt_text("tools_intro.md");
  for (std::size_t i = 0; i < tools.size(); ++i) {
    if (i > 0) out += ", ";
    out += tools[i]->name();
  }
  out += prompt_text("tools_rule.md");
}

void append_steps(std::string& out, const Activity& activity) {
  if (activity.steps.empty()) return;
  out += "## Steps\n";
  for (std::size_t i = 0; i < activity.steps.size(); ++i) {
    out += std::to_string(i + 1) + ". " + activity.steps[i] + "\n";
  }
  out += "\n";
}

void append_inputs(std::string& out, const nlohmann::json& inputs) {
  if (!inputs.is_object()) return;
  std::string lines;
  for (const auto& [key, value] : inputs.items()) {  // keys in ascending byte order
    // Keys with a leading underscore stay out of the prompt: {"_run":1,"city":"Oslo"} gives the
    // single line `- city: "Oslo"`, with the JSON quotes kept.
    if (key.starts_with("_")) continue;
    lines += "- " + key + ": " + prompt_compact(value) + "\n";
  }
  if (!lines.empty()) out += "## Inputs\n" + lines + "\n";
}

void append_controls(std::string& out, const Activity& activity, bool has_emit_source) {
  std::string lines;
  bool any = false;
  for (const auto& cmd : activity.cmds) {
    // An activity with an emit source gets the output section at the end of the prompt instead. If
    // emit was its sole command, the controls section disappears as well.
    if (cmd == "emit" && has_emit_source) continue;
    any = true;
    if (cmd == "exit") lines += prompt_text("control_exit.md");
    if (cmd == "emit") lines += prompt_text("control_emit.md");
  }
  if (!any) return;
  out += "\n## Workflow Controls\nYou have access to these workflow control tools:\n" + lines + "\n";
}

void append_output(std::string& out, const std::string& source) {
  const std::string& text = prompt_text("output.md");
  const std::string_view placeholder = "{source}";
  const auto at = text.find(placeholder);
  out += text.substr(0, at);
  out += source;
  out += text.substr(at + placeholder.size());
}

}  // namespace

ActivityPrompt WorkflowEngine::build_activity_prompt(const Activity& activity, const nlohmann::json& inputs,
                                                     std::string_view prior_results, const ToolList& tools,
                                                     const SkillTexts* skill_texts,
                                                     const std::optional<std::string>& emit_source) {
  std::string system;
  append_skills(system, activity, skill_texts);
  append_tools(system, tools);
  system += "## Task\n" + activity.intent + "\n\n";
  append_steps(system, activity);
  append_inputs(system, inputs);
  if (!prior_results.empty()) {
    system += "## Prior Results\n";
    system += prior_results;
    system += "\n";
  }
  append_controls(system, activity, emit_source.has_value());
  for (const auto& tool : tools) {
    if (tool->name() == "web") {
      system += prompt_text("browser_guide.md");
      // Stops at the first match so that the guide is added once.
      break;
    }
  }
  if (emit_source) append_output(system, *emit_source);

  ai::ChatMessage user;
  user.role = "user";
  user.content = activity.intent;
  return ActivityPrompt{std::move(system), std::move(user)};
}

}  // namespace vexo::workflow

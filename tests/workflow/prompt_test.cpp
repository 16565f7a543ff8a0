/*
 * Checks the text that WorkflowEngine::build_activity_prompt assembles from an activity, its
 * inputs, earlier results, tools, skill texts and an optional source. The first test compares
 * whole system prompts with golden files, so any change of wording or spacing shows up there. The
 * later tests use small activities and look at one section at a time, by searching the prompt or
 * by measuring its length. The tools are fakes that are never executed, because the builder is
 * called directly and no workflow runs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "workflow/engine.hpp"
#include "workflow/workflow_harness.hpp"

namespace vexo::workflow {
namespace {

using test_support::FakeTool;

// Binary mode keeps line endings as stored, so the comparison is byte for byte. A file that cannot
// be opened gives an empty string, which then appears as a text mismatch.
std::string read_golden(const std::string& name) {
  std::ifstream in(std::filesystem::path(VEXO_WORKFLOW_GOLDEN_DIR) / name, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

std::shared_ptr<const tools::Tool> named(std::string name) {
  return std::make_shared<FakeTool>(std::move(name),
                                    [](const nlohmann::json&, std::stop_token) { return tools::ToolResult::ok(""); });
}

ToolList tool_list(std::initializer_list<const char*> names) {
  ToolList out;
  for (const char* name : names) out.push_back(named(name));
  return out;
}

TEST(ActivityPrompt, MatchesTheGoldenTexts) {
  Activity full;
  full.intent = "Summarise the inbox";
  // One skill has no text in the map below and another is listed twice, so the golden text fixes
  // the outcome of both.
  full.skills = {"one", "missing", "one"};
  full.steps = {"open", "read"};
  full.cmds = {"exit", "emit", "notify"};
  const SkillTexts skills{{"one", "SKILL ONE"}};
  // The JSON library sorts object keys, so iteration meets "_emit", "a", "b", "n" whatever the
  // order written here.
  const auto inputs = nlohmann::json::parse(R"({"b":2,"_emit":"x","a":"hi","n":{"x":[1,null]}})");
  const std::optional<std::string> source = "mail.\"summary";
  auto prompt =
      WorkflowEngine::build_activity_prompt(full, inputs, "\n[Activity 'fetch' result]: ok\n",
                                            tool_list({"os", "web", "emit", "emit", "exit"}), &skills, source);
  EXPECT_EQ(prompt.system, read_golden("all_sections.txt"));
  EXPECT_EQ(prompt.user.role, "user");
  EXPECT_EQ(prompt.user.content, "Summarise the inbox");
  EXPECT_FALSE(prompt.user.tool_calls || prompt.user.tool_results || prompt.user.images);

  Activity minimal;
  minimal.intent = "Summarise the inbox";
  minimal.skills = {"missing"};
  // The only skill has no text, and the inputs, earlier results and source are empty or absent,
  // which leaves the shortest prompt for this tool list.
  EXPECT_EQ(WorkflowEngine::build_activity_prompt(minimal, nlohmann::json::object(), "", tool_list({"os", "exit"}),
                                                  &skills, std::nullopt)
                .system,
            read_golden("minimal.txt"));

  Activity controls;
  controls.intent = "t";
  controls.cmds = {"exit", "emit"};
  // Null inputs and a null skills pointer are both accepted. Here "emit" is among the commands
  // while no source is given.
  EXPECT_EQ(
      WorkflowEngine::build_activity_prompt(controls, nullptr, "", tool_list({"exit"}), nullptr, std::nullopt).system,
      read_golden("controls_without_source.txt"));
}

TEST(ActivityPrompt, SectionsAppearOnlyWhenTheyHaveContent) {
  struct Case {
    std::string label;
    nlohmann::json inputs;
    std::vector<std::string> cmds;
    std::optional<std::string> source;
    std::vector<const char*> tools;
    std::string present;
    std::string absent;
  };
  // Empty braces for the inputs give JSON null. The emit case shows that the output section
  // follows the activity's commands, since its tool list holds only "exit". An unknown control
  // still produces the section heading, but no entry for "exit". The last case needs an exact,
  // case-sensitive tool name: neither "Web" nor "web_fetch" brings in the browser guide.
  const std::vector<Case> cases = {
      {"underscore-only inputs", {{"_emit", "x"}}, {}, std::nullopt, {"exit"}, "## Task", "## Inputs"},
      {"null inputs", nullptr, {}, std::nullopt, {"exit"}, "## Task", "## Inputs"},
      {"emit only, with a source", {}, {"emit"}, "s", {"exit"}, "## Output", "## Workflow Controls"},
      {"unknown control",
       {},
       {"notify"},
       std::nullopt,
       {"exit"},
       "\n## Workflow Controls\nYou have access to these workflow control tools:\n\n",
       "- exit("},
      {"Web is not web",
       {},
       {},
       std::nullopt,
       {"Web", "web_fetch", "exit"},
       "Web, web_fetch, exit",
       "Browser Automation"},
  };
  for (const auto& c : cases) {
    Activity activity;
    activity.intent = "t";
    activity.cmds = c.cmds;
    ToolList tools;
    for (const char* name : c.tools) tools.push_back(named(name));
    const auto system = WorkflowEngine::build_activity_prompt(activity, c.inputs, "", tools, nullptr, c.source).system;
    EXPECT_NE(system.find(c.present), std::string::npos) << c.label << "\n" << system;
    EXPECT_EQ(system.find(c.absent), std::string::npos) << c.label << "\n" << system;
  }
}

TEST(ActivityPrompt, BrowserGuideIsTheFixed531Bytes) {
  Activity activity;
  activity.intent = "t";
  const auto without =
      WorkflowEngine::build_activity_prompt(activity, nullptr, "", tool_list({"exit"}), nullptr, std::nullopt);
  const auto with =
      WorkflowEngine::build_activity_prompt(activity, nullptr, "", tool_list({"web", "exit"}), nullptr, std::nullopt);
  // Adding "web" lengthens the prompt in two places: 5 bytes for "web, " in the tool list and the
  // guide itself. The full difference is therefore 536, and 531 remain.
  EXPECT_EQ(with.system.size() - without.system.size() - std::string_view("web, ").size(), 531u);
  EXPECT_TRUE(with.system.ends_with("after completing actions.\n\n"));
}

}  // namespace
}  // namespace vexo::workflow

// The pieces of a pass that are plain functions: skill selection, the context budget, the work-task
// checklist and the split of a selected model.
#include <gtest/gtest.h>

#include "agent/run_loop.hpp"
#include "agent/skill_selection.hpp"
#include "common/log.hpp"

namespace vexo::agent::runner {
namespace {

using common::log::Capture;
using common::log::Level;
using tools::skills::Skill;
using tools::skills::SkillLoader;

// Description and body are derived from the name, so an expected line or body shows which skill
// was picked.
Skill skill(std::string name, std::int32_t priority, std::vector<std::string> triggers, bool enabled = true) {
  return Skill{.name = name,
               .description = "does " + name,
               .triggers = std::move(triggers),
               .priority = priority,
               .body = "body of " + name,
               .enabled = enabled};
}

SkillLoader loader_of(std::vector<Skill> skills) {
  SkillLoader loader;
  tools::skills::SkillMap map;
  for (auto& s : skills) map.emplace(s.name, std::move(s));
  loader.replace_all(std::move(map));
  return loader;
}

TEST(SkillSelection, ForcedTriggeredAndAbsentSkills) {
  // "off" has the highest priority and a matching trigger but is disabled, so it must not show up
  // in any case. The empty trigger of "any" matches whatever prompt is not empty.
  const SkillLoader loader = loader_of({skill("Deploy", 1, {"ship"}), skill("off", 9, {"ship"}, false),
                                        skill("CAPS", 2, {"HELLO"}), skill("any", 0, {""})});
  struct Case {
    std::string name;
    std::string force;
    std::string prompt;
    std::vector<std::string> lines;
    std::optional<std::string> body;
    std::string warn;  // a WARN record that must be written, if any
  };
  // A forced skill is looked up by its exact name, and a miss ends the selection: "ship it" would
  // trigger Deploy, yet nothing is chosen and a warning is logged. A forced skill reads "Active
  // skill", triggered ones read "Available skill" and are ordered by priority, here 2, 1, 0. The
  // body comes from the first of them.
  const std::vector<Case> cases = {
      {"forced by exact name", "Deploy", "", {"Active skill: Deploy — does Deploy"}, "body of Deploy", ""},
      {"forced name differs in case", "deploy", "ship it", {}, std::nullopt, "forced skill not found or disabled"},
      {"forced disabled skill, no trigger fallback",
       "off",
       "ship it",
       {},
       std::nullopt,
       "forced skill not found or disabled"},
      {"triggers ignore case, empty trigger matches all",
       "",
       "hello, ship it",
       {"Available skill: CAPS — does CAPS", "Available skill: Deploy — does Deploy",
        "Available skill: any — does any"},
       "body of CAPS",
       ""},
      {"empty prompt selects nothing", "", "", {}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case keeps a warning from one case from satisfying the next.
    Capture capture;
    const SelectedSkills selected = select_skills(c.force, c.prompt, loader);
    EXPECT_EQ(selected.lines, c.lines);
    EXPECT_EQ(selected.body, c.body);
    if (!c.warn.empty()) {
      EXPECT_TRUE(capture.contains(Level::Warn, c.warn));
    }
  }
  Capture capture;
  // Without a loader even a forced name yields nothing, and no warning is written.
  EXPECT_TRUE(select_skills("Deploy", "ship", std::nullopt).lines.empty());
  EXPECT_TRUE(capture.records().empty());
}

TEST(SkillSelection, KeepsTheThreeHighestPrioritiesStably) {
  // Of the priorities 1, 7, 3, 7 and 2, the three kept are 7, 7 and 3. The checks leave open which
  // of the two equal skills comes first.
  const SkillLoader loader = loader_of({skill("p1", 1, {"x"}), skill("p7a", 7, {"x"}), skill("p3", 3, {"x"}),
                                        skill("p7b", 7, {"x"}), skill("p2", 2, {"x"})});
  Capture capture;
  const SelectedSkills selected = select_skills("", "x", loader);
  ASSERT_EQ(selected.lines.size(), 3u);
  EXPECT_TRUE(selected.lines[0].find("p7") != std::string::npos);
  EXPECT_TRUE(selected.lines[1].find("p7") != std::string::npos);
  EXPECT_EQ(selected.lines[2], "Available skill: p3 — does p3");
  // "Available skill: " is 17 bytes long, so the three bytes after it are the name, p7a or p7b.
  // The body must belong to whichever was listed first.
  EXPECT_EQ(*selected.body, "body of " + selected.lines[0].substr(17, 3));
  const auto records = capture.records();
  // Three skills are listed, but only the one whose body is used gets a log record.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "skill matched via trigger");
  EXPECT_EQ(records[0].fields[1].value, "7");
}

TEST(RequestAssembly, PruneThresholdStaysBetweenTheBounds) {
  // The threshold is 60000 minus the overhead, but never below 40000: 10000 leaves 50000, while
  // 30000 would leave 30000 and is raised to 40000. For an overhead of 80000 an unsigned
  // subtraction would wrap, so the floor has to hold there too.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {{4000, 56000},  {10000, 50000}, {20000, 40000},
                                                           {30000, 40000}, {80000, 40000}, {90000, 40000}};
  for (const auto& [overhead, expected] : cases) EXPECT_EQ(prune_threshold(overhead), expected) << overhead;
  EXPECT_EQ(overhead_estimate("", {}), 4000u);
  const std::vector<ai::ToolDefinition> tools = {{"a", std::string(10, 'd'), {{"type", "object"}}},
                                                 {"b", "dd", nlohmann::json::object()}};
  // ("" / 4) + 4000 + (10 + 17) / 4 + (2 + 2) / 4
  EXPECT_EQ(overhead_estimate(std::string(9, 'p'), tools), 2u + 4000u + 6u + 1u);
}

TEST(RequestAssembly, WorkTasksReadAsAStrictList) {
  const std::vector<orchestration::steering::WorkTask> one = {{"1", "write", "open"}};
  // An entry may be an object with its keys in any order, extra keys included, or an array of the
  // three values in order. A missing field, a repeated key, a number as id or text after the list
  // empties the whole result, so a caller cannot tell bad input from an empty list.
  const std::pair<std::string, std::vector<orchestration::steering::WorkTask>> cases[] = {
      {R"([{"id":"1","subject":"write","status":"open"}])", one},
      {R"([{"status":"open","extra":5,"subject":"write","id":"1"}])", one},
      {R"([["1","write","open"]])", one},
      {"", {}},
      {"[]", {}},
      {"not json", {}},
      {R"([{"id":"1","subject":"write"}])", {}},
      {R"([{"id":"1","subject":"write","status":"open","id":"2"}])", {}},
      {R"([{"id":1,"subject":"write","status":"open"}])", {}},
      {R"([["1","write"]])", {}},
      {R"([["1","write","open"]] x)", {}},
      {R"({"id":"1"})", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_work_tasks(text), expected) << text;
}

TEST(RequestAssembly, SelectedModelSplitsAtTheFirstSlash) {
  // Only the first slash separates, so a model name may contain more of them. Without a slash the
  // provider is empty and the whole text is the model.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"anthropic/claude", "anthropic", "claude"},
      {"provider/name/variant", "provider", "name/variant"},
      {"plain", "", "plain"},
      {"", "", ""},
  };
  for (const auto& [selected, provider, model] : cases) {
    EXPECT_EQ(split_selected_model(selected), std::make_pair(provider, model)) << selected;
  }
}

}  // namespace
}  // namespace vexo::agent::runner

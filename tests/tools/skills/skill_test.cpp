/*
 * Checks how a skill's triggers match a message and how a loader stores, replaces and lists
 * skills. The trigger test runs a table, with a fresh Skill for each row. The loader tests need no
 * files: make_skill builds values in memory, replace_all installs them, and get, for_each and list
 * read them back, in one test through a copy taken before the first replacement.
 */
#include "tools/skills/skill.hpp"

#include <gtest/gtest.h>

#include <set>

#include "tools/skills/loader.hpp"

namespace vexo::tools::skills {
namespace {

TEST(Skill, MatchesTriggersCaseInsensitivelyAsSubstrings) {
  struct Case {
    std::vector<std::string> triggers;
    std::string message;
    bool want;
  };
  const Case cases[] = {
      {{"pdf"}, "Convert this PDF please", true},
      {{"Excel", "spreadsheet"}, "open the SPREADSHEET", true},
      {{"ÉTÉ"}, "notes from the été trip", true},  // full Unicode lower-casing on both sides
      {{"straße"}, "STRASSE", false},              // lower-casing, not case folding
      {{"deploy"}, "de-ploy the app", false},
      {{""}, "anything", true},  // an empty trigger occurs everywhere
      {{""}, "", true},
      {{}, "pdf", false},  // no triggers, no match
      {{"report"}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Skill skill{.name = "s", .triggers = c.triggers};
    EXPECT_EQ(skill.matches_triggers(c.message), c.want);
  }
}

Skill make_skill(std::string name, std::int32_t priority, bool enabled = true) {
  return Skill{.name = std::move(name), .description = "d", .priority = priority, .enabled = enabled};
}

TEST(SkillLoader, CopiesShareOneMapThatIsReplacedWhole) {
  SkillLoader loader;
  // The copy is made while the loader is still empty and is const, so whatever it returns later
  // can only have come through state it shares with the original.
  const SkillLoader copy = loader;
  EXPECT_FALSE(copy.get("pdf").has_value());

  loader.replace_all({{"pdf", make_skill("pdf", 1)}, {"off", make_skill("off", 0, false)}});
  ASSERT_TRUE(copy.get("pdf").has_value());
  EXPECT_EQ(copy.get("pdf")->priority, 1);
  EXPECT_FALSE(copy.get("PDF").has_value());  // exact names only
  EXPECT_FALSE(copy.get("off")->enabled);     // disabled skills are still returned

  loader.replace_all({{"web", make_skill("web", 0)}});
  EXPECT_FALSE(copy.get("pdf").has_value());  // no merge with the previous map
  std::set<std::string> visited;
  copy.for_each([&](const Skill& s) { visited.insert(s.name); });
  EXPECT_EQ(visited, std::set<std::string>{"web"});
}

TEST(SkillLoader, ListsByPriorityThenName) {
  SkillLoader loader;
  // Higher priorities come first, and equal ones fall back to the name: a precedes b at 5 although
  // b is given first, and -3 sorts below the positive values.
  loader.replace_all({{"b", make_skill("b", 5)},
                      {"a", make_skill("a", 5)},
                      {"low", make_skill("low", -3)},
                      {"top", make_skill("top", 9)}});
  std::vector<std::string> names;
  for (const auto& s : loader.list()) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"top", "a", "b", "low"}));
}

}  // namespace
}  // namespace vexo::tools::skills

/*
 * Checks which tool calls a policy refuses because of where they come from. A table runs origin,
 * tool and resource through the default policy, and the other tests show that each defaults()
 * value stands alone and that a policy without entries refuses nothing.
 */
#include "tools/policy.hpp"

#include <gtest/gtest.h>

namespace vexo::tools {
namespace {

TEST(ToolPolicy, DefaultDenySetsByOrigin) {
  const ToolPolicy policy = ToolPolicy::defaults();
  struct Case {
    Origin origin;
    const char* tool;
    std::optional<std::string_view> resource;
    bool denied;
  };
  // A deny can cover a whole tool or one resource of it. "shell" is refused from App even with the
  // resource "anything", while "os" from Comm is refused for "shell" but passes for "file" or with
  // no resource named. Names are compared exactly, so "Shell" matches no entry.
  const Case cases[] = {
      {Origin::Comm, "shell", std::nullopt, true},
      {Origin::App, "shell", "anything", true},
      {Origin::Skill, "shell", std::nullopt, true},
      {Origin::Comm, "system", "shell", true},
      {Origin::Comm, "system", "file", false},
      {Origin::Comm, "os", "shell", true},
      {Origin::App, "os", "shell", true},
      {Origin::Skill, "os", "shell", true},
      {Origin::Comm, "os", "file", false},
      {Origin::Comm, "os", std::nullopt, false},
      {Origin::User, "os", "shell", false},
      {Origin::System, "shell", std::nullopt, false},
      {Origin::Comm, "Shell", std::nullopt, false},
      {Origin::Comm, "os", "Shell", false},
      // Sub-agents, other sessions and skills stay with the owner; memory and workflows stay open.
      {Origin::Comm, "agent", "task", true},
      {Origin::App, "agent", "session", true},
      {Origin::Skill, "skill", std::nullopt, true},
      {Origin::Comm, "skill", "catalog", true},
      {Origin::Comm, "agent", "memory", false},
      {Origin::Comm, "agent", std::nullopt, false},
      {Origin::Comm, "work", std::nullopt, false},
      {Origin::User, "skill", std::nullopt, false},
      {Origin::System, "agent", "task", false},
      {Origin::Comm, "role", std::nullopt, true},
      {Origin::App, "role", std::nullopt, true},
      {Origin::Skill, "role", "create", true},
      {Origin::User, "role", std::nullopt, false},
      {Origin::System, "role", std::nullopt, false},
      {Origin::Comm, "event", std::nullopt, true},
      {Origin::App, "event", "run", true},
      {Origin::Skill, "event", std::nullopt, true},
      {Origin::User, "event", std::nullopt, false},
  };
  for (const Case& c : cases) {
    // A failure prints the origin and then tool:resource, with "-" for a call without a resource,
    // such as event:-.
    EXPECT_EQ(policy.is_denied_for_origin(c.origin, c.tool, c.resource), c.denied)
        << to_string(c.origin) << " " << c.tool << ":" << c.resource.value_or("-");
  }
}

TEST(ToolPolicy, DefaultsAreFreshEqualCopies) {
  ToolPolicy a = ToolPolicy::defaults();
  const ToolPolicy b = ToolPolicy::defaults();
  EXPECT_EQ(a, b);
  // Pins the size of the list, so adding or removing a default command must be matched here.
  EXPECT_EQ(a.safe_commands.size(), 26u);
  EXPECT_TRUE(a.safe_commands.contains("git status"));
  EXPECT_TRUE(a.safe_commands.contains("python --version"));
  // Emptying the Comm set in one value must leave the other's denies in place, which would fail if
  // the two shared their sets.
  a.origin_denies[Origin::Comm].clear();
  EXPECT_FALSE(a.is_denied_for_origin(Origin::Comm, "shell", std::nullopt));
  EXPECT_TRUE(b.is_denied_for_origin(Origin::Comm, "shell", std::nullopt));
}

TEST(ToolPolicy, EmptyPolicyDeniesNothing) {
  // Uses a call the default policy refuses, so the pass is due to the missing entries.
  EXPECT_FALSE(ToolPolicy{}.is_denied_for_origin(Origin::Comm, "shell", "shell"));
}

}  // namespace
}  // namespace vexo::tools

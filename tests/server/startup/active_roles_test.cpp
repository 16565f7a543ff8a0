// The active-roles registry's records and their restore at start-up.
#include "server/startup/active_roles.hpp"

#include <gtest/gtest.h>

#include "db/queries/roles.hpp"
#include "support/migrated_db.hpp"

namespace vexo::server {
namespace {

// The body is indented and followed by spaces and a newline, so the expected persona "You write
// reports." holds only if the text after the front matter is trimmed at both ends.
constexpr const char* kRoleMd = "---\nname: Writer\n---\n\n  You write reports.  \n";
constexpr const char* kConfig = R"({"workflows":{"w":{"trigger":{"type":"manual"}}},"skills":["@a/skills/b"]})";

TEST(ActiveRolesTest, ARecordCarriesThePersonaAndTheConfigurationWhenItReads) {
  struct Case {
    std::string role_md;
    std::optional<std::string> frontmatter;
    std::string persona;
    bool config;
  };
  // The persona depends on the role text alone, the configuration on the fourth field alone: an
  // empty, non-object or absent one drops the configuration but never the persona. Text without
  // front matter is its own persona, whole.
  const std::vector<Case> cases = {
      {kRoleMd, std::string(kConfig), "You write reports.", true},
      {kRoleMd, std::string(""), "You write reports.", false},     // installed by code
      {kRoleMd, std::string("[1]"), "You write reports.", false},  // not a configuration
      {kRoleMd, std::nullopt, "You write reports.", false},        // not read by the writer
      {"no front matter", std::string(kConfig), "no front matter", true},
  };
  for (const auto& c : cases) {
    const auto entry = active_role_entry("r1", "Writer", c.role_md, c.frontmatter);
    EXPECT_EQ(entry.id, "r1");
    EXPECT_EQ(entry.role_md, c.role_md);
    EXPECT_EQ(entry.role_prompt, c.persona) << c.role_md;
    EXPECT_EQ(entry.role_config.has_value(), c.config) << c.frontmatter.value_or("<none>");
    EXPECT_FALSE(entry.channel_id);
  }
  // The configuration is kept in two forms that must agree: parsed in role_config and as plain
  // JSON in config.
  const auto entry = active_role_entry("r1", "Writer", kRoleMd, std::string(kConfig));
  EXPECT_EQ(entry.role_config->skills, std::vector<std::string>{"@a/skills/b"});
  EXPECT_EQ(entry.config["skills"][0], "@a/skills/b");
}

TEST(ActiveRolesTest, StartUpRestoresEveryEnabledRoleInOnePass) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  // Role "b" stores an empty configuration, so it must come back without role_config but still be
  // counted. "c" is switched off below, which leaves 3 - 1 = 2 restored roles.
  for (const char* id : {"a", "b", "c"}) {
    ASSERT_TRUE(db::queries::create_role(db.pool(), id, std::nullopt, id, "", kRoleMd,
                                         std::string_view(id) == "b" ? "" : kConfig, std::nullopt, std::nullopt));
  }
  ASSERT_TRUE(db::queries::set_role_enabled(db.pool(), false, "c"));
  agent::SharedRoles roles;
  roles.roles["stale"] = agent::RoleEntry{"stale", "x", "", {}};
  EXPECT_EQ(restore_active_roles(db.pool(), roles), 2u);
  EXPECT_TRUE(roles.find("a") && roles.find("a")->role_config);
  EXPECT_TRUE(roles.find("b") && !roles.find("b")->role_config);
  EXPECT_FALSE(roles.find("c"));
}

}  // namespace
}  // namespace vexo::server

// The role tool's install action, connected the way start-up connects it, against a fake cloud catalogue.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/cloud_fixture.hpp"
#include "tools/role/cloud_installer.hpp"
#include "tools/role/role_tool.hpp"

namespace vexo::tools::role_tool {
namespace {

using ::vexo::test::CloudFixture;
using ::vexo::test::ScriptedResponse;

// Two answers are scripted because the data is split: redeeming the code gives the id and name,
// while the slug and description come from the detail answer. The row is keyed by the id, and the
// directory is named after the slug.
TEST(RoleInstallTest, ACodeRecordsTheRoleAndStoresItsFilesThenTheToolFindsIt) {
  CloudFixture f;
  f.connect();
  const nlohmann::json answer = {{"status", "redeemed"},
                                 {"artifact", {{"id", "r1"}, {"name", "Chief"}, {"type", "role"}, {"code", "c"}}}};
  f.cloud.redeem("ROLE-AB12-CD34", ScriptedResponse::text(200, answer.dump(), "application/json"));
  f.detail("r1", {{"slug", "chief"}, {"description", "Runs the week"}});
  // The set of active roles and the worker link are both null here, so installing and finding a
  // role must work without them.
  const RoleTool tool(RoleToolParts{f.db.pool(), nullptr, f.db.dir(), nullptr,
                                    cloud_role_installer(f.db.pool(), f.cloud.base_url(),
                                                         std::make_shared<pakt::SigningKeyCache>(f.cloud.base_url()))});
  EXPECT_EQ(tool.execute({}, {{"action", "install"}, {"code", "ROLE-AB12-CD34"}}, {}),
            ToolResult::ok("Installed role: Chief"));
  EXPECT_EQ(f.role_column("name", "r1"), "Chief");
  EXPECT_TRUE(std::filesystem::exists(f.store() / "roles" / "chief" / "ROLE.md"));
  const auto found = tool.find_role("chief");
  ASSERT_TRUE(found.has_value());
  // Only the detail answer carried this text, so reading it back shows that it reached the stored
  // role.
  EXPECT_EQ(found->def.description, "Runs the week");
}

TEST(RoleInstallTest, WithoutAnInstallerTheActionSaysSo) {
  CloudFixture f;
  // The last part is an empty installer, which must lead to an error result instead of a call
  // through an empty function.
  const RoleTool tool(RoleToolParts{f.db.pool(), nullptr, f.db.dir(), nullptr, {}});
  EXPECT_EQ(tool.execute({}, {{"action", "install"}, {"code", "ROLE-AB12-CD34"}}, {}),
            ToolResult::error("install not available — role installer not connected"));
}

}  // namespace
}  // namespace vexo::tools::role_tool

// The skill tool's install action against a fake cloud catalogue: the skill is stored and usable at once.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/cloud_fixture.hpp"
#include "tools/skill_tool/skill_tool.hpp"

namespace vexo::tools::skill_tool {
namespace {

using ::vexo::test::CloudFixture;
using ::vexo::test::ScriptedResponse;

std::string redeemed(const std::string& status, const std::string& checkout = "") {
  nlohmann::json body = {{"status", status},
                         {"artifact", {{"id", "sk-1"}, {"name", "PDF Reader"}, {"type", "skill"}, {"code", "x"}}}};
  // An empty checkout leaves the key out of the body altogether instead of sending an empty
  // string.
  if (!checkout.empty()) body["checkoutUrl"] = checkout;
  return body.dump();
}

class SkillInstallTest : public ::testing::Test {
 protected:
  ToolResult install(const std::string& code) { return tool.execute({}, {{"action", "install"}, {"code", code}}, {}); }
  ToolResult catalog() { return tool.execute({}, {{"action", "catalog"}}, {}); }
  // Scripts the three answers an install needs: the redeemed code, the catalogue record and the
  // package bytes. The redeemed body names the artifact "sk-1", so the record and the download
  // path must use that id too.
  void offer_package(const std::string& package) {
    f.cloud.redeem("SKIL-AAAA-BBBB", ScriptedResponse::text(200, redeemed("redeemed"), "application/json"));
    f.detail("sk-1", {{"slug", "pdf"}, {"version", "1.2.0"}, {"description", "Reads PDFs"}});
    f.cloud.bytes("/api/v1/apps/sk-1/download", package);
  }

  // Has to stay the first member. Members are initialised in the order they are declared, and
  // keys, loader and tool all read f, while tool also takes loader and keys.
  CloudFixture f;
  std::shared_ptr<pakt::SigningKeyCache> keys = std::make_shared<pakt::SigningKeyCache>(f.cloud.base_url());
  // The middle of the three directories is the store's own, where the tests below look for
  // installed skills.
  skills::SkillLoader loader{f.db.dir() / "bundled", f.store() / "skills", f.db.dir() / "user" / "skills"};
  SkillTool tool{loader, f.db.pool(), SkillInstallCloud{f.cloud.base_url(), keys}};
};

TEST_F(SkillInstallTest, AnInstalledSkillIsInTheCatalogueAtOnce) {
  f.connect();
  // Signed with the fake cloud's own key, the same server the key cache is pointed at, so the
  // signature can be verified.
  offer_package(::vexo::test::signed_product_pakt(
      f.cloud.key(), ::vexo::test::kManifest, {{"SKILL.md", "---\nname: pdf\ndescription: Reads PDFs\n---\nRead.\n"}}));
  // The answer uses the artifact's name from the cloud, while the catalogue lists the name from
  // SKILL.md, so the two differ.
  EXPECT_EQ(install("SKIL-AAAA-BBBB"), ToolResult::ok("Installed skill: PDF Reader"));
  // No reload stands between the two calls: install itself has to make the new skill visible to
  // the loader.
  EXPECT_NE(catalog().content.find("- pdf [enabled|vexo] \u2014 Reads PDFs"), std::string::npos) << catalog().content;
}

TEST_F(SkillInstallTest, APackageFailingItsSignatureIsAnErrorAndInstallsNothing) {
  f.connect();
  // Has a manifest and a SKILL.md but is built without the signing helper, so the install gets as
  // far as verification and stops there.
  offer_package(::vexo::test::make_pakt(
      {{"manifest.json", ::vexo::test::kManifest}, {"SKILL.md", "---\nname: pdf\ndescription: d\n---\nx\n"}}));
  const auto result = install("SKIL-AAAA-BBBB");
  EXPECT_TRUE(result.is_error);
  EXPECT_TRUE(result.content.starts_with("install failed: verify .pakt: ")) << result.content;
  EXPECT_EQ(catalog().content.find("pdf"), std::string::npos);
  // Verification must come before anything is unpacked into the store, or a rejected package would
  // leave its files behind.
  EXPECT_FALSE(std::filesystem::exists(f.store() / "skills" / "pdf" / "SKILL.md"));
}

TEST_F(SkillInstallTest, AnswersOfTheCloud) {
  struct Case {
    const char* name;
    bool connected;
    // Empty means that no answer is scripted, as in the case that stops before any redemption.
    std::optional<ScriptedResponse> redeem;
    ToolResult expected;
  };
  const Case cases[] = {
      {"not connected", false, std::nullopt,
       ToolResult::error("Corvanet connection required: no bot_id configured — connect to Corvanet first")},
      {"server error", true, ScriptedResponse::text(500, "boom"),
       ToolResult::error("install failed: Corvanet returned 500 Internal Server Error: boom")},
      {"payment", true, ScriptedResponse::text(200, redeemed("payment_required", "https://pay/x"), "application/json"),
       ToolResult::ok("Skill requires payment. Checkout: https://pay/x")},
      // No catalogue record: storing fails with a WARN, and the redemption is still reported.
      {"record missing", true, ScriptedResponse::text(200, redeemed("redeemed"), "application/json"),
       ToolResult::ok("Installed skill: PDF Reader")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own cloud and database, so a connection or a scripted answer cannot carry
    // over into the next.
    CloudFixture cloud;
    if (c.connected) cloud.connect();
    if (c.redeem) cloud.cloud.redeem("SKIL-AAAA-BBBB", *c.redeem);
    skills::SkillLoader fresh{cloud.db.dir() / "bundled", cloud.store() / "skills", cloud.db.dir() / "user" / "skills"};
    const SkillTool installer{
        fresh, cloud.db.pool(),
        SkillInstallCloud{cloud.cloud.base_url(), std::make_shared<pakt::SigningKeyCache>(cloud.cloud.base_url())}};
    EXPECT_EQ(installer.execute({}, {{"action", "install"}, {"code", "SKIL-AAAA-BBBB"}}, {}), c.expected);
    // None of these cases stores a skill, not even the last one, which still reports the
    // redemption as a success.
    EXPECT_FALSE(std::filesystem::exists(cloud.store() / "skills"));
  }
  // Built without a SkillInstallCloud, the tool answers that the store is not configured; the
  // missing connection of this fixture is not mentioned.
  EXPECT_EQ(SkillTool(loader, std::nullopt).execute({}, {{"action", "install"}, {"code", "SKIL-X"}}, {}),
            ToolResult::error("install not available \u2014 store not configured"));
}

}  // namespace
}  // namespace vexo::tools::skill_tool

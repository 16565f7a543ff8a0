// The "role" tool's install action and its cloud precondition, against a fake cloud catalogue.
#include "tools/artifacts/role_install.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "db/queries/roles.hpp"
#include "tools/artifacts/cloud_connection.hpp"
#include "tools/cloud_fixture.hpp"

namespace vexo::tools {
namespace {

using ::vexo::test::CloudFixture;
using ::vexo::test::ScriptedResponse;

// Builds the cloud's answer to a redeemed code. The checkoutUrl key is left out entirely when no
// address is given, so a test can also cover an answer that lacks the field.
std::string redeemed(const std::string& status, const std::string& checkout = "") {
  nlohmann::json body = {{"status", status},
                         {"artifact", {{"id", "r1"}, {"name", "Chief"}, {"type", "role"}, {"code", "ROLE-AB12-CD34"}}}};
  if (!checkout.empty()) body["checkoutUrl"] = checkout;
  return body.dump();
}

// Walks one fixture through the preconditions in order: first a valid bot id, then a stored token.
// Each step adds what the previous message asked for.
TEST(RequireCloudConnectionTest, ExplainsWhatIsMissing) {
  CloudFixture f;
  auto missing_bot = require_cloud_connection(f.db.pool(), f.cloud.base_url());
  ASSERT_FALSE(missing_bot);
  EXPECT_EQ(missing_bot.error(), "no bot_id configured — connect to Corvanet first");
  // A file with unusable content gives the same answer as no file. The temporary stream closes at
  // the end of the statement, so the text is on disk before the next call reads it.
  std::ofstream(f.db.dir() / "bot_id") << "../../../../../../../../../etc/passwd";  // 36 bytes, not an id
  EXPECT_EQ(require_cloud_connection(f.db.pool(), f.cloud.base_url()).error(),
            "no bot_id configured — connect to Corvanet first");
  // Opening the stream again truncates the file, so the id replaces the bad content instead of
  // following it.
  std::ofstream(f.db.dir() / "bot_id") << ::vexo::test::kBotId;
  EXPECT_EQ(require_cloud_connection(f.db.pool(), f.cloud.base_url()).error(),
            "not connected to Corvanet — redeem a VEXO code first");
  ASSERT_TRUE(db::queries::create_auth_profile(f.db.pool(), "c", "c", "corvanet", "the-token", std::nullopt,
                                               std::nullopt, 0, "token", std::nullopt));
  auto client = require_cloud_connection(f.db.pool(), "http://127.0.0.1:9");
  ASSERT_TRUE(client);
  EXPECT_EQ(client->api_server(), "http://127.0.0.1:9");  // the configured URL, not a built-in one
  EXPECT_EQ(client->token(), "the-token");
}

TEST(InstallRoleFromCodeTest, AnswersEachOutcome) {
  struct Case {
    const char* name;
    nlohmann::json input;
    bool connected;
    // Without a value, no answer is scripted for the code; these cases are expected to end before
    // redeeming.
    std::optional<ScriptedResponse> redeem;
    ToolResult expected;
  };
  const std::string refused = "'code' is required and must start with ROLE- (e.g. ROLE-ABCD-1234)";
  // The code is checked before the connection, with no trimming or case folding. "ROLE-" alone
  // passes that check, which is why its case gets as far as the connection error. A demand for
  // payment is an ordinary result, not an error, and the checkout address is simply empty when the
  // cloud sends none.
  const std::vector<Case> cases = {
      {"no code", nlohmann::json::object(), true, std::nullopt, ToolResult::error(refused)},
      {"code not a string", {{"code", 42}}, true, std::nullopt, ToolResult::error(refused)},
      {"lower case", {{"code", "role-ab12-cd34"}}, true, std::nullopt, ToolResult::error(refused)},
      {"leading space", {{"code", " ROLE-AB12-CD34"}}, true, std::nullopt, ToolResult::error(refused)},
      {"prefix alone, not connected",
       {{"code", "ROLE-"}},
       false,
       std::nullopt,
       ToolResult::error("Corvanet connection required: no bot_id configured — connect to Corvanet first")},
      {"redeem fails",
       {{"code", "ROLE-AB12-CD34"}},
       true,
       ScriptedResponse::text(500, "boom"),
       ToolResult::error("install failed: Corvanet returned 500 Internal Server Error: boom")},
      {"payment without checkout",
       {{"code", "ROLE-AB12-CD34"}},
       true,
       ScriptedResponse::text(200, redeemed("payment_required"), "application/json"),
       ToolResult::ok("Role requires payment. Checkout: ")},
      {"payment with checkout",
       {{"code", "ROLE-AB12-CD34"}},
       true,
       ScriptedResponse::text(200, redeemed("payment_required", "https://pay/x"), "application/json"),
       ToolResult::ok("Role requires payment. Checkout: https://pay/x")},
      // The catalogue has no record of r1: the persistence fails, and the install is still reported.
      {"persistence fails",
       {{"code", "ROLE-AB12-CD34"}},
       true,
       ScriptedResponse::text(200, redeemed("redeemed"), "application/json"),
       ToolResult::ok("Installed role: Chief")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CloudFixture f;
    if (c.connected) f.connect();
    // The order matters: value() throws when "code" holds a number, and the case with 42 avoids it
    // only because it has no scripted answer. A new case with an answer needs a string code.
    if (c.redeem) f.cloud.redeem(c.input.value("code", ""), *c.redeem);
    common::log::Capture logs;
    EXPECT_EQ(install_role_from_code({f.db.pool(), f.cloud.base_url(), f.keys}, c.input), c.expected);
    // Holds for every case, even the last, which reports "Installed role: Chief" although nothing
    // was stored.
    EXPECT_EQ(f.role_count(), 0);
    // The warning must appear in exactly one case and be absent from the others. The conversion to
    // std::string makes this compare text rather than pointers.
    EXPECT_EQ(logs.contains(common::log::Level::Warn, "failed to persist role after install"),
              std::string(c.name) == "persistence fails");
  }
}

TEST(InstallRoleFromCodeTest, InstallsOnceAndKnowsTheCodeAfterwardsWithoutTheCloud) {
  CloudFixture f;
  f.connect();
  f.cloud.redeem("ROLE-AB12-CD34", ScriptedResponse::text(200, redeemed("redeemed"), "application/json"));
  // No package is registered, so the role is stored in the loose form, directly under roles/chief
  // with no version directory.
  f.detail("r1", {{"slug", "chief"}, {"description", "Runs the week"}});
  const nlohmann::json input = {{"code", "ROLE-AB12-CD34"}};
  EXPECT_EQ(install_role_from_code({f.db.pool(), f.cloud.base_url(), f.keys}, input),
            ToolResult::ok("Installed role: Chief"));
  EXPECT_EQ(f.role_column("kind", "r1"), "ROLE-AB12-CD34");
  EXPECT_TRUE(std::filesystem::exists(f.store() / "roles" / "chief" / "ROLE.md"));

  // Taken after the first install, so that an unchanged count at the end proves the second call
  // sent nothing.
  const auto requests = f.cloud.requests().size();
  // Without this file the connection check would fail, so the second answer shows that installed
  // roles are looked up before the connection is required.
  std::filesystem::remove(f.db.dir() / "bot_id");  // not even connected any more
  EXPECT_EQ(install_role_from_code({f.db.pool(), f.cloud.base_url(), f.keys}, input),
            ToolResult::ok("Role ROLE-AB12-CD34 is already installed."));
  EXPECT_EQ(f.cloud.requests().size(), requests);
}

// The counterpart of the "persistence fails" case above: a failed catalogue fetch is only logged,
// but a package that fails verification turns the whole install into an error.
TEST(InstallRoleFromCodeTest, ARefusedPackageIsAnErrorAndLeavesNoRole) {
  CloudFixture f;
  f.connect();
  f.cloud.redeem("ROLE-AB12-CD34", ScriptedResponse::text(200, redeemed("redeemed"), "application/json"));
  f.detail("r1", {{"slug", "chief"}});
  // The archive holds a manifest and no signatures.json, which is enough for it to be refused.
  f.cloud.bytes("/api/v1/apps/r1/download", ::vexo::test::make_pakt({{"manifest.json", ::vexo::test::kManifest}}));
  const auto result = install_role_from_code({f.db.pool(), f.cloud.base_url(), f.keys}, {{"code", "ROLE-AB12-CD34"}});
  EXPECT_TRUE(result.is_error);
  EXPECT_TRUE(result.content.starts_with("install failed: verify .pakt: ")) << result.content;
  EXPECT_EQ(f.role_count(), 0);
}

}  // namespace
}  // namespace vexo::tools

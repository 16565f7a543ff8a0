// The web UI's first run in a real browser: the setup wizard makes the administrator and names the
// assistant, the user lands signed in on the chat page, signs out, sees the server's own words for a wrong
// password and signs in again. The server then holds what the pages sent.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "e2e/running_app.hpp"
#include "e2e/web_flow.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;

Json first_run_body(const RunningApp& app, const std::string& method, const std::string& path, const Json& body,
                    const std::optional<std::string>& token) {
  auto response = app.api_send(method, path, body.is_null() ? std::string() : body.dump(), token);
  if (!response) return Json{{"transport_error", response.error().message}};
  return Json::parse(response->body, nullptr, false);
}

TEST(WebUiFirstRunTest, SetupThenSignOutAWrongPasswordAndSignInAgain) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  RunningApp app(std::nullopt);
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  const std::string email = "ada@example.com";
  const std::string password = "correct horse 1!";

  const Json report = run_web_flow("first_run", app, {email, password});
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << app.output_tail();
  EXPECT_EQ(report["firstPath"], "/setup");
  EXPECT_EQ(report["tokenAfterSetup"], true);
  EXPECT_TRUE(report["tokenAfterSignOut"].is_null()) << "signing out must drop the token";
  EXPECT_EQ(report["refreshTokenStored"], true);
  EXPECT_EQ(report["finalPath"], "/");
  EXPECT_EQ(report["pageErrors"], Json::array());

  // The page showed the server's own message for the wrong password.
  const Json refused = first_run_body(app, "POST", "/auth/login", {{"email", email}, {"password", "wrong"}}, {});
  ASSERT_TRUE(refused.contains("error")) << refused.dump();
  EXPECT_EQ(report["wrongPasswordMessage"], refused["error"]);

  // What the wizard sent is stored: the administrator, the assistant's name, first run done.
  const Json login = first_run_body(app, "POST", "/auth/login", {{"email", email}, {"password", password}}, {});
  ASSERT_TRUE(login.contains("token")) << login.dump();
  const std::string token = login["token"];
  const Json me = first_run_body(app, "GET", "/user/me", nullptr, token);
  EXPECT_EQ(me["name"], "Ada");
  EXPECT_EQ(me["role"], "admin");
  EXPECT_EQ(first_run_body(app, "GET", "/setup/status", nullptr, token)["setupComplete"], true);
  EXPECT_EQ(first_run_body(app, "GET", "/setup/personality", nullptr, token)["name"], "Juno");
}

}  // namespace
}  // namespace vexo::test::e2e

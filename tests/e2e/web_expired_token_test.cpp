// A refused token in a real browser: forged, or expired with a refresh token that no longer works, on the chat
// page and on every management page, and going bad during a session. The page sends the user to sign-in and
// leaves no unhandled error behind; signing in leads back to the page.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "auth/jwt.hpp"
#include "e2e/running_app.hpp"
#include "e2e/web_flow.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;

// A token signed with the app's own secret that expired an hour ago.
std::string expired_token_signed(const RunningApp& app) {
  std::ifstream file(app.data_dir() / "settings.json");
  std::stringstream text;
  text << file.rdbuf();
  const auto settings = Json::parse(text.str(), nullptr, false);
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto token =
      auth::sign_token({kWebEmail, now - 3600, now - 7200, "web-user"}, settings.value("accessSecret", std::string()));
  return token ? *token : std::string();
}

TEST(WebUiExpiredTokenTest, ARefusedTokenLeadsToSignInWithoutAnUnhandledError) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  RunningApp app(std::nullopt);
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  ASSERT_EQ(finish_first_run(app, kWebEmail, kWebPassword), "");
  const std::string expired = expired_token_signed(app);
  ASSERT_FALSE(expired.empty());
  // The server does refuse it.
  const auto refused = app.api_get("/setup/status", expired);
  ASSERT_TRUE(refused.has_value());
  ASSERT_EQ(refused->head.status, 401);

  const std::string forged = "eyJhbGciOiJIUzI1NiJ9.eyJ1c2VySWQiOiJ4In0.forged-signature";
  const Json report = run_web_flow("expired_token", app, {kWebEmail, kWebPassword, forged, expired});
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << app.output_tail();

  EXPECT_EQ(report["pageErrors"], Json::array()) << report.dump(2);
  for (const auto& text : report["consoleErrors"]) {
    const std::string line = text.get<std::string>();
    // The browser's own lines for the refused requests are expected; an error the page threw is not.
    EXPECT_EQ(line.find("ApiError"), std::string::npos) << line;
    EXPECT_EQ(line.find("Uncaught"), std::string::npos) << line;
  }
  // Every page sent the user to sign-in, to come back to it, and kept no token the server refused.
  ASSERT_EQ(report["landed"].size(), 14u) << report.dump(2);
  for (const auto& landed : report["landed"]) {
    EXPECT_EQ(landed["next"], landed["path"]) << landed.dump();
    EXPECT_EQ(landed["tokensKept"], 0) << landed.dump();
  }
  EXPECT_EQ(report["backAt"], "/settings");
  EXPECT_EQ(report["duringSession"], "/agent");
}

}  // namespace
}  // namespace vexo::test::e2e

// Settings in a real browser: a provider added on the page and tested there answers OK, the model chosen for
// it is the one the model service receives on the next chat, and a notification filed on the server shows in
// the bell once the window gets focus.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <thread>

#include "db/pool.hpp"
#include "db/queries/notifications.hpp"
#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "e2e/web_flow.hpp"
#include "support/temp_dir.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kChosenModel = "deepseek-reasoner";

TEST(WebUiSettingsTest, ProviderAddedAndTestedModelChosenAndTheBellCounts) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  TempDir scratch;
  CompletionScript script;
  script.prompt_marker = "marker-settings";
  script.answer_deltas = {"Hello from the chosen model."};
  FakeCompletions model(script);
  RunningApp app(std::nullopt);
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  ASSERT_EQ(finish_first_run(app, kWebEmail, kWebPassword), "");
  const std::string token = sign_in_token(app, kWebEmail, kWebPassword);
  ASSERT_FALSE(token.empty());
  const auto me = app.api_get("/user/me", token);
  ASSERT_TRUE(me.has_value());
  const std::string user_id = Json::parse(me->body)["id"];

  // Files the notification when the page asks for it, the way a task or a tool would.
  std::string filed;
  std::jthread notifier([&](std::stop_token stop) {
    while (!stop.stop_requested() && !std::filesystem::exists(scratch.path() / "want-notification")) {
      std::this_thread::sleep_for(50ms);
    }
    if (stop.stop_requested()) return;
    auto pool = db::open_database((app.data_dir() / "data" / "vexo.db").string());
    if (!pool) {
      filed = "cannot open the database";
    } else if (auto row = db::queries::create_notification(*pool, "note-web-1", user_id, "info", "Backup finished",
                                                           "All files are safe.", std::nullopt, std::nullopt);
               !row) {
      filed = row.error().message();
    }
    scratch.write("notified", "");
  });

  const Json report =
      run_web_flow("settings", app, {kWebEmail, kWebPassword, scratch.path().string(), model.base_url(), kChosenModel});
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << filed << "\n" << app.output_tail();
  EXPECT_EQ(filed, "");

  EXPECT_EQ(report["testResult"]["ok"], true) << report.dump(2);
  EXPECT_EQ(report["bellLabel"], "Notifications, 1 unread");
  EXPECT_EQ(report["notificationTitles"], Json::array({"Backup finished"}));

  // The provider is stored as the page entered it, and the next chat went out with the chosen model.
  const auto listed = app.api_get("/providers", token);
  ASSERT_TRUE(listed.has_value());
  const Json profiles = Json::parse(listed->body)["profiles"];
  ASSERT_EQ(profiles.size(), 1u) << profiles.dump();
  EXPECT_EQ(profiles[0]["name"], "Local service");
  EXPECT_EQ(profiles[0]["model"], kChosenModel);
  const auto requests = model.chat_requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back()["model"], kChosenModel);
}

}  // namespace
}  // namespace vexo::test::e2e

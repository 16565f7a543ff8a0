// Settings in a real browser: a provider added on the page and tested there answers OK, the model chosen for
// it is the one the model service receives on the next chat, and a notification filed on the server shows in
// the bell once the window gets focus.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <thread>

#include "common/version.hpp"
#include "db/pool.hpp"
#include "db/queries/notifications.hpp"
#include "db/queries/user_profile.hpp"
#include "db/queries/users.hpp"
#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "e2e/web_flow.hpp"
#include "support/fake_http_server.hpp"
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

// Settings → Account in a real browser: the tool permissions are shown as the server reads the stored map (a
// category it leaves out is allowed, a map with anything but true or false counts as empty), the switches
// changed and saved are the stored map (other true-or-false entries kept), and the save buttons of every
// section look the same.
TEST(WebUiSettingsTest, ToolPermissionsShownChangedAndStoredAndSaveButtonsLookAlike) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  struct Case {
    const char* what;
    Json seeded;
    Json shown;
    Json stored;
  };
  const Case cases[] = {
      {"a map of true and false",
       {{"web", false}, {"calendar", false}},
       {{"desktop", true}, {"web", false}, {"filesystem", true}, {"memory", true}, {"other", true}},
       {{"calendar", false},
        {"desktop", false},
        {"filesystem", true},
        {"memory", true},
        {"other", true},
        {"web", true}}},
      {"a map the server cannot read",
       {{"desktop", "no"}, {"web", false}},
       {{"desktop", true}, {"web", true}, {"filesystem", true}, {"memory", true}, {"other", true}},
       {{"desktop", false}, {"filesystem", true}, {"memory", true}, {"other", true}, {"web", true}}},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.what);
    RunningApp app(std::nullopt);
    ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
    ASSERT_EQ(finish_first_run(app, kWebEmail, kWebPassword), "");
    // Stored straight into the row: the route itself refuses a map of anything but true and false, which older
    // data may still hold.
    auto pool = db::open_database((app.data_dir() / "data" / "vexo.db").string());
    ASSERT_TRUE(pool.has_value());
    const auto user = db::queries::ensure_local_user(*pool);
    ASSERT_TRUE(user.has_value());
    ASSERT_TRUE(db::queries::ensure_user_profile(*pool, *user));
    ASSERT_TRUE(db::queries::set_tool_permissions(*pool, *user, test_case.seeded.dump()));

    const Json report = run_web_flow("settings_account", app, {kWebEmail, kWebPassword});
    ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << app.output_tail();
    EXPECT_EQ(report["pageErrors"], Json::array());
    EXPECT_EQ(report["shown"], test_case.shown);
    const Json after{{"desktop", false}, {"web", true}, {"filesystem", true}, {"memory", true}, {"other", true}};
    EXPECT_EQ(report["afterReload"], after);

    const auto profile = db::queries::get_user_profile(*pool);
    ASSERT_TRUE(profile.has_value() && profile->has_value());
    ASSERT_TRUE((*profile)->tool_permissions.has_value());
    EXPECT_EQ(Json::parse(*(*profile)->tool_permissions), test_case.stored);

    const Json& looks = report["saveLooks"];
    ASSERT_EQ(looks.size(), 5u) << report.dump(2);
    for (const auto& [name, look] : looks.items()) EXPECT_EQ(look, looks["Save"]) << name << "\n" << looks.dump(2);
  }
}

// A release server on 127.0.0.1 that publishes one version; its download's listed checksum is wrong, so an
// installation of it is refused.
class SettingsReleaseServer {
 public:
  explicit SettingsReleaseServer(std::string version)
      : version_(std::move(version)), server_([this](const RecordedRequest& r) { return answer(r); }) {}
  std::string base_url() const { return server_.base_url() + "/releases"; }
  std::size_t requests_for(const std::string& target) const {
    std::size_t n = 0;
    for (const auto& request : server_.requests()) n += request.target == target ? 1 : 0;
    return n;
  }

 private:
  ScriptedResponse answer(const RecordedRequest& request) const {
    if (request.target == "/releases/version.json") {
      return ScriptedResponse::text(200, Json{{"version", version_}}.dump(), "application/json");
    }
    if (request.target == "/releases/" + version_ + "/vexo-linux-amd64") {
      return ScriptedResponse::text(200, "#!/bin/sh\nexit 0\n", "application/octet-stream");
    }
    if (request.target == "/releases/" + version_ + "/checksums.txt") {
      return ScriptedResponse::text(200, std::string(64, '0') + "  vexo-linux-amd64\n");
    }
    return ScriptedResponse::text(404, "not found");
  }

  std::string version_;
  FakeHttpServer server_;
};

// Settings → Updates in a real browser: "Check for updates" answers in the banner, up to date or with the newer
// version and Install; Install from there reaches the server, which refuses the release whose checksum does not
// match and leaves the program as it was.
TEST(WebUiSettingsTest, CheckForUpdatesAnswersInTheBannerAndInstallIsOfferedThere) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  const std::string current(common::kAppVersion);
  for (const std::string mode : {"current", "newer"}) {
    SCOPED_TRACE(mode);
    TempDir install_dir;
    // A second name for the built program, which an installation would replace.
    const std::filesystem::path program = install_dir.path() / "bin" / "vexo";
    std::filesystem::create_directories(program.parent_path());
    std::error_code linked;
    std::filesystem::create_hard_link(VEXO_EXECUTABLE, program, linked);
    if (linked) std::filesystem::copy_file(VEXO_EXECUTABLE, program);
    const auto size_before = std::filesystem::file_size(program);
    SettingsReleaseServer releases(mode == "newer" ? "9.9.9" : current);
    RunningApp app(std::nullopt, {"VEXO_RELEASE_URL=" + releases.base_url()}, program);
    ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
    ASSERT_EQ(finish_first_run(app, kWebEmail, kWebPassword), "");

    const Json report = run_web_flow("settings_updates", app, {kWebEmail, kWebPassword, mode});
    ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << app.output_tail();
    EXPECT_EQ(report["pageErrors"], Json::array());
    EXPECT_EQ(report["bannerInView"], true);
    const Json& texts = report["bannerTexts"];
    const auto has = [&](const std::string& text) {
      return std::find(texts.begin(), texts.end(), text) != texts.end();
    };
    EXPECT_EQ(texts.front(), "Checking for updates…") << texts.dump(2);
    EXPECT_GE(releases.requests_for("/releases/version.json"), 1u);
    if (mode == "current") {
      EXPECT_TRUE(has("You are up to date (version " + current + ").")) << texts.dump(2);
      EXPECT_EQ(report["installButtons"], 0);
      EXPECT_EQ(releases.requests_for("/releases/" + current + "/vexo-linux-amd64"), 0u);
    } else {
      EXPECT_TRUE(has("Version 9.9.9 is available (you have " + current + ").")) << texts.dump(2);
      EXPECT_EQ(report["installButtons"], 1);
      bool refused = false;
      for (const auto& text : texts) {
        const std::string shown = text.get<std::string>();
        if (shown.starts_with("The update could not be installed: ") && shown.find("checksum") != std::string::npos) {
          refused = true;
        }
      }
      EXPECT_TRUE(refused) << texts.dump(2);
      EXPECT_GE(releases.requests_for("/releases/9.9.9/vexo-linux-amd64"), 1u);
    }
    // Nothing took the program's place.
    std::error_code same;
    EXPECT_TRUE(std::filesystem::equivalent(program, VEXO_EXECUTABLE, same) ||
                std::filesystem::file_size(program) == size_before);
    EXPECT_FALSE(std::filesystem::exists(program.string() + ".old"));
  }
}

}  // namespace
}  // namespace vexo::test::e2e

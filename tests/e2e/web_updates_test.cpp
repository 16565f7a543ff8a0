// Updates in a real browser, against a release server on 127.0.0.1 and a copy of the program that the app
// may replace: the banner shows the announced version, the download's progress and its outcome; "Install"
// puts the verified release in the program's place and the app serves again, while a release whose
// checksum does not match is shown as a failure and never installed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <thread>

#include "common/digest.hpp"
#include "common/fs.hpp"
#include "common/version.hpp"
#include "e2e/running_app.hpp"
#include "e2e/web_flow.hpp"
#include "support/fake_http_server.hpp"
#include "support/temp_dir.hpp"

namespace vexo::test::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kUpdatesAsset = "vexo-linux-amd64";

// The release passes the installer's health check and hands over to the built program, which serves again.
std::string updates_release_script() {
  return "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'vexo 9.9.9'; exit 0; fi\nexec '" +
         std::string(VEXO_EXECUTABLE) + "' \"$@\"\n";
}

// Releases version 9.9.9 with its checksum list; the listed digest is the real one unless the case lists
// another. The manifest is only handed out while the browser's page is connected: the app's first check
// comes 30 s after it starts, and its events reach only the pages listening then. A check that came too
// early is marked, so that the test starts the app again and the page meets the next one.
class UpdatesGatedReleaseServer {
 public:
  UpdatesGatedReleaseServer(fs::path online_file, std::string listed_digest)
      : online_file_(std::move(online_file)),
        listed_digest_(listed_digest.empty() ? common::digest::sha256_hex(updates_release_script())
                                             : std::move(listed_digest)),
        server_([this](const RecordedRequest& request) { return answer(request); }) {}

  std::string base_url() const { return server_.base_url() + "/releases"; }
  int online_count() const { return std::atoi(common::fs::read_file(online_file_).value_or("0").c_str()); }
  // Counts the page's connections from now on only.
  void restart_count() { baseline_ = online_count(); }
  bool take_missed() { return missed_.exchange(false); }
  std::size_t requests_for(const std::string& target) const {
    std::size_t n = 0;
    for (const auto& request : server_.requests()) n += request.target == target ? 1 : 0;
    return n;
  }

 private:
  ScriptedResponse answer(const RecordedRequest& request) {
    if (request.target == "/releases/version.json") {
      if (online_count() <= baseline_) {
        missed_ = true;
        return ScriptedResponse::text(503, "not yet");
      }
      return ScriptedResponse::text(200, R"({"version":"9.9.9"})", "application/json");
    }
    if (request.target == std::string("/releases/9.9.9/") + kUpdatesAsset) {
      auto file = ScriptedResponse::text(200, updates_release_script(), "application/octet-stream");
      file.headers.emplace_back("Content-Length", std::to_string(updates_release_script().size()));
      return file;
    }
    if (request.target == "/releases/9.9.9/checksums.txt") {
      return ScriptedResponse::text(200, listed_digest_ + "  " + kUpdatesAsset + "\n");
    }
    return ScriptedResponse::text(404, "not found");
  }

  fs::path online_file_;
  std::string listed_digest_;
  std::atomic<int> baseline_{0};
  std::atomic<bool> missed_{false};
  FakeHttpServer server_;
};

// A second name for the built program in a folder of its own, which the installation may replace.
fs::path updates_program_copy(const fs::path& dir) {
  const fs::path program = dir / "bin" / "vexo";
  fs::create_directories(program.parent_path());
  std::error_code linked;
  fs::create_hard_link(VEXO_EXECUTABLE, program, linked);
  if (linked) fs::copy_file(VEXO_EXECUTABLE, program);
  return program;
}

bool updates_is_built_program(const fs::path& path) {
  std::error_code error;
  if (fs::equivalent(path, VEXO_EXECUTABLE, error)) return true;
  return !error && fs::file_size(path, error) == fs::file_size(VEXO_EXECUTABLE) && !error;
}

std::vector<std::string> updates_frame_types(const Json& frames) {
  std::vector<std::string> out;
  for (const auto& frame : frames) out.push_back(frame.value("type", ""));
  return out;
}

struct UpdatesCase {
  const char* mode;
  std::string listed_digest;  // empty: the real digest
};

// One release, one app, one browser flow; the checks of the outcome follow the case.
void updates_run_case(const UpdatesCase& c) {
  const std::string mode = c.mode;
  TempDir scratch;
  TempDir install_dir;
  const fs::path program = updates_program_copy(install_dir.path());
  UpdatesGatedReleaseServer releases(scratch.path() / "online", c.listed_digest);
  RunningApp app(std::nullopt, {"VEXO_RELEASE_URL=" + releases.base_url()}, program);
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  ASSERT_EQ(finish_first_run(app, kWebEmail, kWebPassword), "");

  // Starts the app again whenever its update check came before the page listened (at most three times).
  std::atomic<int> restarts{0};
  std::jthread gate([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (releases.take_missed() && restarts < 3) {
        ++restarts;
        releases.restart_count();
        (void)app.restart();
      }
      std::this_thread::sleep_for(50ms);
    }
  });
  const Json report = run_web_flow("updates", app, {kWebEmail, kWebPassword, scratch.path().string(), mode});
  gate.request_stop();
  gate.join();
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\nrestarts: " << restarts << "\n" << app.output_tail();
  EXPECT_EQ(report["pageErrors"], Json::array());

  const Json& texts = report["bannerTexts"];
  const std::string announced = "Version 9.9.9 is available (you have " + std::string(common::kAppVersion) + ").";
  ASSERT_FALSE(texts.empty()) << report.dump(2);
  EXPECT_EQ(texts.front(), announced) << report.dump(2);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Downloading the update… 100%"), texts.end()) << report.dump(2);
  const auto types = updates_frame_types(report["updateFrames"]);
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.front(), "update_available");
  EXPECT_EQ(report["updateFrames"][0]["data"]["latestVersion"], "9.9.9");

  if (mode == "ready") {
    EXPECT_EQ(types.back(), "update_ready");
    EXPECT_EQ(texts.back(), "Version 9.9.9 is ready to install.");
    // The release took the program's place, the old program is kept beside it, and the app serves again.
    EXPECT_EQ(common::fs::read_file(program).value_or(""), updates_release_script());
    EXPECT_TRUE(updates_is_built_program(program.string() + ".old"));
    auto health = app.request("GET", "/health");
    ASSERT_TRUE(health.has_value()) << health.error().message;
    EXPECT_EQ(health->head.status, 200);
    EXPECT_EQ(app.output().find("update apply failed"), std::string::npos) << app.output_tail();
  } else {
    EXPECT_EQ(types.back(), "update_error");
    EXPECT_EQ(report["bannerRole"], "alert");
    const std::string shown = report.value("installText", "");
    EXPECT_TRUE(shown.starts_with("The update could not be installed: ")) << shown;
    EXPECT_NE(shown.find("checksum"), std::string::npos) << shown;
    // The download was fetched again for Install, refused, and the program left as it was.
    EXPECT_EQ(releases.requests_for(std::string("/releases/9.9.9/") + kUpdatesAsset), 2u);
    EXPECT_TRUE(updates_is_built_program(program));
    EXPECT_FALSE(fs::exists(program.string() + ".old"));
  }
}

// Each case has a test of its own: every app waits 30 s for its first update check, and ctest's time limit
// is per test.
TEST(WebUiUpdatesTest, AVerifiedReleaseIsShownReadyAndInstallPutsItInTheProgramsPlace) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  updates_run_case({"ready", ""});
}

TEST(WebUiUpdatesTest, AReleaseFailingItsChecksumIsShownAsFailedAndNeverInstalled) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  updates_run_case({"error", std::string(64, '0')});
}

}  // namespace
}  // namespace vexo::test::e2e

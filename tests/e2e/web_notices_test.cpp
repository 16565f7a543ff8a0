// Notices in a real browser, with the cloud link on a fake gateway: a message on a topic of its own reaches
// the page as a notice with its sender and text, an app change the cloud asks for is reported as applied,
// and one whose tool id would reach outside the apps' folder is reported as failed and touches nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <stop_token>
#include <string>
#include <thread>

#include "db/pool.hpp"
#include "db/queries/provider_profiles.hpp"
#include "e2e/running_app.hpp"
#include "e2e/web_flow.hpp"
#include "support/fake_gateway.hpp"
#include "support/temp_dir.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// A delivery from the cloud on `stream`.
std::string notices_delivery(std::string_view sender, std::string_view stream, const Json& content) {
  return Json{{"senderId", sender}, {"stream", stream}, {"content", content}}.dump();
}

// The cloud link as a sign-in leaves it: the bot id and the profile, then a start that connects.
void notices_link_to_cloud(RunningApp& app, const FakeGateway& gateway) {
  (void)app.terminate();
  std::ofstream(app.data_dir() / "bot_id") << "0f8fad5b-d9cb-469f-a165-70867728950e";
  {
    auto pool = db::open_database((app.data_dir() / "data" / "vexo.db").string());
    ASSERT_TRUE(pool);
    ASSERT_TRUE(db::queries::create_auth_profile(*pool, "cloud", "a@b.c", "corvanet", "conn-token", std::nullopt,
                                                 "http://127.0.0.1:9", 0, "oauth", R"({"quorl_provider":"false"})"));
  }
  ASSERT_TRUE(app.restart()) << app.error() << app.output_tail();
  ASSERT_TRUE(gateway.wait_for_frames(1, 6)) << app.output_tail();
}

TEST(WebUiNoticesTest, CloudMessagesAndAppChangesShowAsNotices) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  TempDir scratch;
  FakeGateway gateway;
  RunningApp app(std::nullopt, {"CORVANET_COMMS_URL=" + gateway.url(), "CORVANET_API_URL=http://127.0.0.1:9"});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  ASSERT_EQ(finish_first_run(app, kWebEmail, kWebPassword), "");
  ASSERT_NO_FATAL_FAILURE(notices_link_to_cloud(app, gateway));

  // Apps live in <data>/vexo/tools, so "../../x" names <data>/x.
  const auto outside = app.data_dir() / "x";
  std::filesystem::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "mine";

  // The cloud delivers once the page listens; each message is handled on a thread of its own, so in any order.
  std::string pushed;
  std::jthread cloud([&](std::stop_token stop) {
    while (!stop.stop_requested() && !std::filesystem::exists(scratch.path() / "listening")) {
      std::this_thread::sleep_for(50ms);
    }
    if (stop.stop_requested()) return;
    const std::string messages[] = {
        notices_delivery("monitor", "alerts", Json{{"text", "Disk is 90% full"}}),
        notices_delivery("cloud", "installs",
                         Json{{"type", "tool_revoked"}, {"tool_id", "weather"}, {"payload", nullptr}}),
        notices_delivery("cloud", "installs",
                         Json{{"type", "tool_uninstalled"}, {"tool_id", "../../x"}, {"payload", nullptr}})};
    std::uint8_t id = 1;
    for (const auto& message : messages) {
      if (!gateway.push(FakeGateway::frame(7, message, id++))) pushed += "push failed; ";
    }
  });

  const Json report = run_web_flow("notices", app, {kWebEmail, kWebPassword, scratch.path().string()});
  cloud.request_stop();
  cloud.join();
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << pushed << "\n" << app.output_tail();
  EXPECT_EQ(pushed, "");
  EXPECT_EQ(report["pageErrors"], Json::array());

  // What the server sent, as the page received it.
  const Json& frames = report["frames"];
  ASSERT_EQ(frames.size(), 3u) << frames.dump(2);
  std::set<std::string> types;
  for (const auto& frame : frames) types.insert(frame["type"].get<std::string>());
  EXPECT_EQ(types, (std::set<std::string>{"comm_message", "tool_event", "tool_error"}));
  for (const auto& frame : frames) {
    if (frame["type"] == "comm_message") {
      EXPECT_EQ(frame["data"]["from"], "monitor");
      EXPECT_EQ(frame["data"]["topic"], "alerts");
    }
    if (frame["type"] == "tool_error") {
      EXPECT_EQ(frame["data"]["error"], "invalid tool_id");
    }
  }

  // What the page showed of them.
  std::set<std::string> shown;
  for (const auto& notice : report["notices"]) {
    shown.insert(notice["tone"].get<std::string>() + " | " + notice["title"].get<std::string>() + " | " +
                 notice["text"].get<std::string>());
  }
  EXPECT_EQ(shown, (std::set<std::string>{
                       "info | Message from monitor on alerts | Disk is 90% full",
                       "info | App change applied | An app change from your cloud account was applied.",
                       "error | An app change failed | invalid tool_id",
                   }))
      << report.dump(2);
  EXPECT_EQ(report["onChatPage"].size(), 2u) << report.dump(2);

  // The refused change touched nothing outside the apps' folder.
  EXPECT_TRUE(std::filesystem::exists(outside / "keep.txt"));
}

}  // namespace
}  // namespace vexo::test::e2e

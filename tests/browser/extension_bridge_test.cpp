/*
 * Exercises the bridge that hands tool requests to a connected browser extension and matches the
 * answers by id. A request travels from send_request into the connection's RequestChannel, and the
 * reply comes back through handle_response, which wakes the waiting caller. ScriptedExtension
 * plays the far end on its own thread, while the timeout test answers by hand to control the
 * timing. Connections have to be registered before a request can be sent, and the later tests
 * cover closing, reconnecting and choosing between several of them.
 */
#include "browser/extension_bridge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "browser/executor.hpp"
#include "browser/settings.hpp"
#include "common/log.hpp"

namespace vexo::browser {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Turns detection off so that the machine's own default browser cannot influence which connection
// is picked. The short poll interval keeps waits brief, and the reply timeout is only reached when
// nobody answers.
BridgeOptions quick(std::chrono::milliseconds reply_timeout = 10s) {
  BridgeOptions options;
  options.reply_timeout = reply_timeout;
  options.poll_interval = 5ms;
  options.detect_default_browser = false;
  return options;
}

// Plays the extension on a registered channel: answers every request through the bridge.
class ScriptedExtension {
 public:
  ScriptedExtension(ExtensionBridge& bridge, std::string browser, std::function<ToolOutcome(const ToolRequest&)> answer)
      : requests_(std::make_shared<RequestChannel>(kRequestChannelSize)) {
    // The id must be set before the worker starts, because the worker passes it to
    // handle_response. The bridge is captured by reference and so has to outlive this object.
    id = bridge.register_connection(std::move(browser), requests_);
    worker_ = std::jthread([this, &bridge, answer = std::move(answer)](std::stop_token stop) {
      // The loop ends when receive returns nothing, which a stop request brings about, so joining
      // the thread cannot hang on an idle channel.
      while (auto request = requests_->receive(stop)) {
        seen.push_back(*request);
        bridge.handle_response(id, request->id, answer(*request));
      }
    });
  }
  std::uint64_t id = 0;
  std::vector<ToolRequest> seen;  // read only after the worker has stopped

  // Assigning an empty jthread requests a stop and joins the old thread. After that, seen can be
  // read without a lock.
  void stop() { worker_ = {}; }

 private:
  std::shared_ptr<RequestChannel> requests_;
  // Declared last so that it is destroyed first: the thread is joined while requests_, seen and id
  // still exist.
  std::jthread worker_;
};

TEST(ExtensionBridgeTest, ConnectionsAndRequestsShareOneIdSequence) {
  auto bridge = ExtensionBridge::create(quick());
  EXPECT_EQ(bridge->send_request("navigate", Json::object()).error().message(), "Chrome extension not connected");

  // The shared counter gives 1 to this connection, 2 to the request below and 3 to the second
  // connection.
  ScriptedExtension first(*bridge, "unknown", [](const ToolRequest& r) { return Json{{"echo", r.id}}; });
  EXPECT_EQ(first.id, 1u) << "a refused request takes no id";
  EXPECT_EQ(bridge->send_request("navigate", {{"url", "https://a.test"}}), Json({{"echo", 2}}));
  ScriptedExtension second(*bridge, "unknown", [](const ToolRequest&) { return Json(nullptr); });
  EXPECT_EQ(second.id, 3u);
  first.stop();
  ASSERT_EQ(first.seen.size(), 1u);
  EXPECT_EQ(first.seen[0].tool, "navigate");
  EXPECT_EQ(first.seen[0].args, Json({{"url", "https://a.test"}}));
}

TEST(ExtensionBridgeTest, TheExtensionsErrorTextIsTheError) {
  auto bridge = ExtensionBridge::create(quick());
  ScriptedExtension extension(*bridge, "chrome", [](const ToolRequest&) { return std::unexpected("No tab"); });
  // The extension's text passes through the executor without a prefix, unlike the Timeout and Json
  // kinds.
  const auto answer = BrowserExecutor(bridge).execute("click", Json::object());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind(), BrowserError::Kind::Other);
  EXPECT_EQ(answer.error().message(), "No tab");
}

TEST(ExtensionBridgeTest, TheDefaultBrowserPicksTheConnection) {
  struct Case {
    std::optional<std::string> preferred;
    std::string chosen;
  };
  // The preference edge selects the connection registered as "microsoft edge", so the names need
  // not be equal. An unmatched, absent or empty preference yields the chrome connection, which is
  // registered first.
  const std::vector<Case> cases = {{"edge", "edge"}, {"unknown", "chrome"}, {std::nullopt, "chrome"}, {"", "chrome"}};
  for (const auto& c : cases) {
    auto bridge = ExtensionBridge::create(quick());
    if (c.preferred) bridge->set_default_browser(*c.preferred);
    ScriptedExtension chrome(*bridge, "chrome", [](const ToolRequest&) { return Json("chrome"); });
    ScriptedExtension edge(*bridge, "microsoft edge", [](const ToolRequest&) { return Json("edge"); });
    EXPECT_EQ(bridge->send_request("status", Json::object()), Json(c.chosen)) << c.preferred.value_or("(none)");
  }
}

TEST(ExtensionBridgeTest, ATimedOutRequestNamesThoseStillWaitingAndItsLateAnswerIsDropped) {
  // Wide margins on both sides: the two later requests must be waiting when the first gives up (5 s), and must
  // still be waiting when they are answered after it (7 s).
  auto bridge = ExtensionBridge::create(quick(12s));
  auto channel = std::make_shared<RequestChannel>(kRequestChannelSize);
  const auto connection = bridge->register_connection("unknown", channel);  // answered by hand below

  auto first = std::async(std::launch::async, [&] { return bridge->send_request("navigate", Json::object()); });
  // Receiving the request proves that it was sent before the 7 s sleep begins, which keeps the gap
  // to the later requests predictable.
  const auto first_request = channel->receive({}, 10s);
  ASSERT_TRUE(first_request);
  // The other two wait long after the first has given up.
  std::this_thread::sleep_for(7s);
  auto second = std::async(std::launch::async, [&] { return bridge->send_request("click", Json::object()); });
  auto third = std::async(std::launch::async, [&] { return bridge->send_request("hover", Json::object()); });
  const auto second_request = channel->receive({}, 10s);
  const auto third_request = channel->receive({}, 10s);
  ASSERT_TRUE(second_request && third_request);

  common::log::Capture logs;
  // The count covers the second and third requests and leaves out the one that gave up. The 30s is
  // fixed wording: this bridge waits 12 s.
  EXPECT_EQ(first.get().error().message(), "Tool 'navigate' timed out after 30s (pending: 2)");
  EXPECT_TRUE(logs.contains(common::log::Level::Warn, "browser tool timed out after 30s"));
  // The timeout has already removed this id, so the answer finds no waiter and leaves the other
  // two requests untouched.
  bridge->handle_response(connection, first_request->id, Json("late"));
  EXPECT_TRUE(logs.contains(common::log::Level::Debug, "no pending request for tool result"));
  // The two were sent side by side, so they may arrive in either order: each is answered by its tool.
  for (const auto& request : {*second_request, *third_request}) {
    bridge->handle_response(connection, request.id, Json(request.tool == "click" ? "second" : "third"));
  }
  EXPECT_EQ(second.get(), Json("second"));
  EXPECT_EQ(third.get(), Json("third"));
  EXPECT_EQ(bridge->pending_count(), 0u);
}

TEST(ExtensionBridgeTest, AClosedConnectionRefusesNewRequests) {
  auto bridge = ExtensionBridge::create(quick());
  auto channel = std::make_shared<RequestChannel>(kRequestChannelSize);
  const auto id = bridge->register_connection("unknown", channel);
  channel->close();  // the socket's writer has ended
  // A closed channel fails the send at once instead of waiting for the reply timeout, and the
  // pending entry is taken back. The connection stays registered until unregister is called.
  EXPECT_EQ(bridge->send_request("navigate", Json::object()).error().message(),
            "Failed to send tool request to browser");
  EXPECT_EQ(bridge->pending_count(), 0u);
  bridge->unregister(id);
  EXPECT_FALSE(bridge->is_connected());
}

TEST(ExtensionBridgeTest, RecentConnectionsAreWaitedFor) {
  auto bridge = ExtensionBridge::create(quick());
  EXPECT_FALSE(bridge->recently_connected(3s));
  EXPECT_FALSE(bridge->wait_for_connection(20ms));
  const auto id = bridge->register_connection("unknown", std::make_shared<RequestChannel>(1));
  bridge->unregister(id);
  // Recency outlives the connection: it has been unregistered, yet it still counts within 3 s. A
  // window of 0 ms excludes it.
  EXPECT_TRUE(bridge->recently_connected(3s));
  EXPECT_FALSE(bridge->recently_connected(0ms));

  std::jthread reconnect([&] {
    std::this_thread::sleep_for(50ms);
    bridge->register_connection("unknown", std::make_shared<RequestChannel>(1));
  });
  // The 30 s is an upper bound, not a delay; the wait ends once the connection made after about 50
  // ms is noticed.
  EXPECT_TRUE(bridge->wait_for_connection(30s));
  EXPECT_TRUE(bridge->is_connected());
}

TEST(ExtensionBridgeTest, DetectionRecordsUnknown) {
  common::log::Capture logs;
  auto bridge = ExtensionBridge::create(quick());
  // quick() disables detection at creation, so this explicit call is what records the preference.
  bridge->detect_default_browser();
  EXPECT_TRUE(logs.contains(common::log::Level::Info, "detected default browser"));
  ScriptedExtension named(*bridge, "chrome", [](const ToolRequest&) { return Json(1); });
  ScriptedExtension unknown(*bridge, "unknown", [](const ToolRequest&) { return Json(2); });
  // The chrome connection came first and would answer 1 if nothing matched. The answer 2 shows
  // that the recorded "unknown" is compared with connection names like any other preference.
  EXPECT_EQ(bridge->send_request("status", Json::object()), Json(2)) << "the relay's own name matches the preference";
}

TEST(BrowserSettingsTest, TwoDefaultProfilesAndErrorTexts) {
  const auto settings = default_profiles();
  ASSERT_EQ(settings.profiles.size(), 2u);
  EXPECT_EQ(settings.profiles.at("vexo"), (BrowserProfile{"vexo", std::nullopt, "#6366f1", 9222}));
  EXPECT_EQ(settings.profiles.at("chrome"), (BrowserProfile{"extension", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(BrowserError::other("Extension disconnected while waiting").message(),
            "Extension disconnected while waiting");
  // This kind carries its own fixed text, so it reads the same as an Other error built from that
  // sentence.
  EXPECT_EQ(BrowserError(BrowserError::Kind::ExtensionNotConnected).message(),
            BrowserError::other("Chrome extension not connected").message());
  EXPECT_EQ(BrowserError(BrowserError::Kind::Timeout, "x").message(), "timeout: x");
  EXPECT_EQ(BrowserError(BrowserError::Kind::Json, "bad").message(), "JSON error: bad");
}

}  // namespace
}  // namespace vexo::browser

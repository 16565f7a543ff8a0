// The extension socket over a real server, a scripted WebSocket client playing the extension's relay.
#include "server/ws/extension_socket.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>
#include <thread>

#include "browser/extension_bridge.hpp"
#include "common/log.hpp"
#include "server/ws/ws_fixture.hpp"

namespace vexo::server::ws {
namespace {

using nlohmann::json;
using test::WsServer;
using namespace std::chrono_literals;

// Sixty-four characters, the same length as the wrong token in the admission test, so a comparison
// of lengths alone would not tell the two apart.
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Puts a fresh bridge and the token into the server's state, so that each test sees both ends of
// the socket: the relay's end through relay(), the caller's end through bridge_.
class ExtensionSocketTest : public ::testing::Test {
 protected:
  // The members are already built when this body runs, so bridge and token are in place before a
  // test dials.
  ExtensionSocketTest() {
    browser::BridgeOptions options;
    options.detect_default_browser = false;
    options.reply_timeout = 20s;
    bridge_ = browser::ExtensionBridge::create(options);
    server_.state().extension_bridge = bridge_;
    server_.state().extension_token = std::make_shared<const std::string>(kToken);
  }

  // Dials with the right token and no Origin header, sends the first message and waits until the
  // bridge counts one more connection. A test can therefore call the bridge as soon as this
  // returns. A failed dial gives null, which callers check before using the socket.
  std::unique_ptr<net::WebSocket> relay(
      std::optional<std::string> hello = R"({"type":"hello","browser":"unknown","relay":true})") {
    auto socket = server_.dial("/ws/extension", {{"Authorization", "Bearer " + std::string(kToken)}});
    EXPECT_TRUE(socket) << (socket ? "" : socket.error().message);
    if (!socket) return nullptr;
    // Read before the hello goes out, so that the wait below sees the rise that follows it.
    const std::size_t before = bridge_->connection_count();
    if (hello) {
      EXPECT_TRUE((*socket)->send_text(*hello));
    }
    wait_for_connections(before + 1);
    return std::move(*socket);
  }
  // Polls for at most 1200 × 25 ms = 30 s. The ASSERT leaves only this function, so a caller goes
  // on after a timeout with the failure recorded.
  void wait_for_connections(std::size_t count) {
    for (int i = 0; i < 1200 && bridge_->connection_count() != count; ++i) std::this_thread::sleep_for(25ms);
    ASSERT_EQ(bridge_->connection_count(), count);
  }
  // Returns null JSON when nothing arrives within 20 s. It uses EXPECT because ASSERT needs a
  // function that returns void.
  static json next_request(net::WebSocket& socket) {
    auto message = socket.receive({}, 20s);
    EXPECT_TRUE(message) << (message ? "" : message.error().message);
    return message ? json::parse(message->data) : json();
  }

  WsServer server_;
  std::shared_ptr<browser::ExtensionBridge> bridge_;
};

TEST_F(ExtensionSocketTest, OnlyTheRelayWithTheTokenIsAdmitted) {
  const std::string own_origin = "http://localhost:" + server_.url("").substr(std::string("ws://127.0.0.1:").size());
  const std::string bearer = "Bearer " + std::string(kToken);
  struct Case {
    const char* name;
    std::vector<net::HttpHeader> headers;
    int status;
  };
  // Both Origin cases carry the right token, so their 403 can come only from the Origin. The other
  // two send no Origin and fail on the token with 401.
  const std::vector<Case> cases = {
      {"an extension page", {{"Origin", "chrome-extension://abcdef"}, {"Authorization", bearer}}, 403},
      {"our own page", {{"Origin", own_origin}, {"Authorization", bearer}}, 403},
      {"no token", {}, 401},
      {"a wrong token", {{"Authorization", "Bearer " + std::string(64, '0')}}, 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refused = server_.dial("/ws/extension", c.headers);
    ASSERT_FALSE(refused) << "upgraded";
    EXPECT_EQ(refused.error().kind, net::WsError::Kind::Refused);
    EXPECT_EQ(refused.error().http_status, c.status);
  }
  EXPECT_EQ(bridge_->connection_count(), 0u) << "no refused request registers";
  // The same server still admits a proper relay after the refusals.
  EXPECT_TRUE(relay());
}

TEST_F(ExtensionSocketTest, RequestsGoOutAsExecuteToolAndAnswersComeBack) {
  auto socket = relay();
  ASSERT_TRUE(socket);
  // send_request() returns only once the answer is in, so it runs on its own thread while the test
  // plays the relay.
  auto answer = std::async(std::launch::async, [&] {
    return bridge_->send_request("navigate", {{"url", "https://a.test"}});
  });
  auto request = socket->receive({}, 20s);
  ASSERT_TRUE(request);
  // The text can be compared exactly because nlohmann::json writes object members in key order.
  // The first request of this fresh bridge carries id 2, which the answer has to repeat.
  EXPECT_EQ(request->data, R"({"args":{"url":"https://a.test"},"id":2,"tool":"navigate","type":"execute_tool"})");
  // A message that is not a tool_response must leave the waiting request alone; the real answer
  // follows it.
  ASSERT_TRUE(socket->send_text(R"({"type":"connected"})"));
  ASSERT_TRUE(socket->send_text(R"({"type":"tool_response","id":2,"result":{"title":"A"}})"));
  // The caller gets the bare "result" value, without type or id.
  EXPECT_EQ(answer.get(), json({{"title", "A"}}));

  // An "error" member in place of "result" reaches the caller as a failure with the same text.
  auto failing = std::async(std::launch::async, [&] { return bridge_->send_request("click", json::object()); });
  const auto id = next_request(*socket)["id"];
  ASSERT_TRUE(socket->send_text(json({{"type", "tool_response"}, {"id", id}, {"error", "No element"}}).dump()));
  EXPECT_EQ(failing.get().error().message(), "No element");
}

TEST_F(ExtensionSocketTest, TheFirstMessageIsTheIdentificationWhateverItIs) {
  // Opened before the first dial, so that both connection records are caught.
  common::log::Capture logs;
  auto named = relay(R"({"type":"hello","browser":"chrome"})");
  // A tool_response sent first is used up as the identification. It names no browser, so this
  // connection is logged as "unknown".
  auto answered_first = relay(R"({"type":"tool_response","id":1,"result":1})");
  std::vector<std::string> browsers;
  for (const auto& record : logs.records()) {
    if (record.message != "extension connected") continue;
    for (const auto& field : record.fields) {
      if (field.key == "browser") browsers.push_back(field.value);
    }
  }
  // relay() waits for each connection to be counted before the next dial, so the records come in
  // dialling order.
  EXPECT_EQ(browsers, (std::vector<std::string>{"chrome", "unknown"}));
  // Dropping one socket must take only that connection off the bridge; the other stays counted.
  answered_first.reset();
  wait_for_connections(1);
}

TEST_F(ExtensionSocketTest, ThousandInterleavedRequestsOverTwoSocketsAreEachMatchedOnTheirOwnSocket) {
  auto alpha = relay(R"({"type":"hello","browser":"alpha"})");
  auto beta = relay(R"({"type":"hello","browser":"beta"})");
  ASSERT_TRUE(alpha && beta);

  // Each socket takes its 500 requests first, so that all 1000 wait at once.
  const auto take = [](net::WebSocket& socket, std::size_t count) {
    std::vector<std::int64_t> ids;
    while (ids.size() < count) {
      const auto request = next_request(socket);
      // Null means the 20 s wait ran out. Stopping here leaves the list short, which the sum of
      // 1000 below then reports.
      if (request.is_null()) break;
      ids.push_back(request["id"].get<std::int64_t>());
    }
    return ids;
  };
  // A future from std::async waits for its call when destroyed, so an early ASSERT return still
  // blocks until the outstanding requests end.
  std::vector<std::future<std::expected<json, browser::BrowserError>>> answers;
  const auto launch = [&](const std::string& preferred) {
    bridge_->set_default_browser(preferred);
    for (int i = 0; i < 500; ++i) {
      answers.push_back(std::async(std::launch::async, [this] { return bridge_->send_request("evaluate", {}); }));
    }
  };
  launch("alpha");
  // All 500 must have reached alpha before the default moves to beta, since a call whose thread
  // starts late could otherwise go to the wrong socket.
  const auto alpha_ids = take(*alpha, 500);
  launch("beta");
  const auto beta_ids = take(*beta, 500);
  ASSERT_EQ(alpha_ids.size() + beta_ids.size(), 1000u);
  EXPECT_EQ(bridge_->pending_count(), 1000u);

  // Each socket first forges answers for the other's ids, then answers its own, the two interleaved.
  const auto answer = [](net::WebSocket& socket, const std::vector<std::int64_t>& own,
                         const std::vector<std::int64_t>& other, const std::string& name) {
    for (std::size_t i = 0; i < own.size(); ++i) {
      if (i < other.size()) {
        (void)socket.send_text(json({{"type", "tool_response"}, {"id", other[i]}, {"result", "forged"}}).dump());
      }
      (void)socket.send_text(
          json({{"type", "tool_response"}, {"id", own[i]}, {"result", {{"by", name}, {"id", own[i]}}}}).dump());
    }
  };
  {
    // Both threads join at the end of this block, so everything has been sent before the futures
    // are read.
    std::jthread one([&] { answer(*alpha, alpha_ids, beta_ids, "alpha"); });
    std::jthread two([&] { answer(*beta, beta_ids, alpha_ids, "beta"); });
  }
  std::map<std::string, std::set<std::int64_t>> by_socket;
  for (auto& future : answers) {
    auto value = future.get();
    ASSERT_TRUE(value) << value.error().message();
    // Forged results are strings and genuine ones objects, so the type alone shows which was
    // accepted.
    ASSERT_TRUE(value->is_object()) << *value << ": an answer from the other socket was taken";
    by_socket[(*value)["by"].get<std::string>()].insert((*value)["id"].get<std::int64_t>());
  }
  // Equal sets mean that no id was lost or delivered twice: 1000 answers fill two sets of 500 only
  // if each id came back once.
  EXPECT_EQ(by_socket["alpha"], std::set<std::int64_t>(alpha_ids.begin(), alpha_ids.end()));
  EXPECT_EQ(by_socket["beta"], std::set<std::int64_t>(beta_ids.begin(), beta_ids.end()));
  EXPECT_EQ(bridge_->pending_count(), 0u);
}

}  // namespace
}  // namespace vexo::server::ws

// The UI socket over a real server: welcome, handshake, who receives hub events, and frames that are not
// served.
#include <gtest/gtest.h>

#include <string>

#include "common/log.hpp"
#include "server/ws/ws_fixture.hpp"

namespace vexo::server::ws {
namespace {

using nlohmann::json;
using test::WsServer;
using namespace std::chrono_literals;

TEST(ClientSocketTest, TheWelcomeFrameComesFirstWithoutAsking) {
  WsServer server;
  auto socket = server.dial("/ws");
  ASSERT_TRUE(socket) << socket.error().message;
  // Nothing has been sent on this socket yet, so the server must speak first.
  auto welcome = (*socket)->receive({}, test::kWsWait);
  ASSERT_TRUE(welcome);
  // Raw text is compared, so the version string and key order are fixed here and must change along
  // with the server.
  EXPECT_EQ(welcome->data, R"({"type":"connected","version":"0.2.1"})");
}

TEST(ClientSocketTest, HandshakeAcceptsOnlyAValidAccessToken) {
  WsServer server;
  struct Case {
    const char* name;
    json frame;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"connect without data", {{"type", "connect"}}, false},
      {"auth without token", {{"type", "auth"}, {"data", json::object()}}, false},
      {"token not a string", {{"type", "auth"}, {"data", {{"token", 12}}}}, false},
      {"malformed token", {{"type", "auth"}, {"data", {{"token", "not.a.token"}}}}, false},
      {"signed with another secret",
       {{"type", "auth"},
        {"data", {{"token", server.token("user-1", 1h, "another-secret-0123456789abcdef0123456789")}}}},
       false},
      {"expired", {{"type", "auth"}, {"data", {{"token", server.token("user-1", -1h)}}}}, false},
      {"valid auth", {{"type", "auth"}, {"data", {{"token", server.token()}}}}, true},
      {"valid connect", {{"type", "connect"}, {"data", {{"token", server.token()}}}}, true},
  };
  // Each case needs its own connection, because a refused handshake closes the one it came in on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Started before connecting, so the log check covers the whole life of the connection.
    common::log::Capture logs;
    auto client = server.connect();
    client.send(c.frame);
    auto answer = client.receive();
    if (c.accepted) {
      ASSERT_TRUE(answer) << answer.error().message;
      EXPECT_EQ(answer->data, R"({"type":"auth_ok"})");
      continue;
    }
    ASSERT_FALSE(answer) << "got " << answer->data;
    // A refusal sends no error frame; the client sees only the close, with WebSocket code 1008
    // (policy violation).
    EXPECT_EQ(answer.error().kind, net::WsError::Kind::Closed);
    EXPECT_EQ(answer.error().close_code, 1008);
    // Only refused cases get here, as accepted ones have moved on. Both the message and every
    // field are searched, since a token could appear in either.
    for (const auto& record : logs.records()) {
      for (const auto& field : record.fields) {
        EXPECT_EQ(field.value.find("eyJ"), std::string::npos) << "a token reached the log: " << record.message;
      }
      EXPECT_EQ(record.message.find("eyJ"), std::string::npos) << "a token reached the log: " << record.message;
    }
  }
}

TEST(ClientSocketTest, HubEventsReachOnlySignedInConnections) {
  WsServer server;
  auto early = server.connect();
  // Sent while the connection is open but not signed in. It is dropped for that client and not
  // kept: after the handshake below auth_ok comes next, then after_auth.
  server.hub().send("before_auth", {{"n", 1}});
  early.sync();
  EXPECT_FALSE(early.receive(200ms)) << "an event reached a connection before its handshake";

  early.send({{"type", "auth"}, {"data", {{"token", server.token()}}}});
  EXPECT_EQ(early.next(), json({{"type", "auth_ok"}}));
  // A second connection that never signs in, open while the same event reaches the first one.
  auto stranger = server.connect();
  server.hub().send("after_auth", {{"n", 2}});
  early.next();
  // nlohmann::json keeps object keys sorted, which is why "data" stands before "type" in the text.
  EXPECT_EQ(early.last_text, R"({"data":{"n":2},"type":"after_auth"})");

  stranger.sync();
  EXPECT_FALSE(stranger.receive(200ms)) << "the unauthenticated connection received an event";
}

TEST(ClientSocketTest, FramesBeforeTheHandshakeAreNotServedExceptPing) {
  WsServer server;
  auto client = server.connect();
  // Early frames are discarded, not held until sign-in: the first reply after the handshake is
  // auth_ok, and the final count is 1 for the two chats sent.
  client.send({{"type", "chat"}, {"data", {{"prompt", "hello"}}}});
  client.send({{"type", "check_stream"}});
  client.sync();
  EXPECT_EQ(server.dispatched().count(), 0u);

  client.send({{"type", "auth"}, {"data", {{"token", server.token()}}}});
  EXPECT_EQ(client.next(), json({{"type", "auth_ok"}}));
  client.send({{"type", "chat"}, {"data", {{"prompt", "hello"}}}});
  EXPECT_EQ(client.next_of("chat_ack")["data"], json({{"session_id", "default"}, {"status", "accepted"}}));
  EXPECT_EQ(server.dispatched().count(), 1u);
}

TEST(ClientSocketTest, PingFrameGetsAPongWithoutData) {
  WsServer server;
  auto client = server.signed_in();
  client.send({{"type", "ping"}});
  ASSERT_TRUE(client.next().is_object());
  // The raw text shows that there is no "data" member at all, not even an empty one.
  EXPECT_EQ(client.last_text, R"({"type":"pong"})");
}

TEST(ClientSocketTest, FramesWithoutAHandlerAreDroppedAndTheConnectionGoesOn) {
  WsServer server;
  auto client = server.signed_in();
  struct Case {
    const char* text;
    const char* logged_type;  // nullptr: dropped before any type is read
  };
  // Types are matched by exact case, so "Chat" is unhandled. Valid JSON with no string type is
  // logged with an empty type. The last text holds two objects in one frame; it is not split, so
  // neither the chat nor the ping is served.
  const std::vector<Case> cases = {
      {R"({"type":"rewrite","data":{}})", "rewrite"},
      {R"({"type":"pong"})", "pong"},
      {R"({"type":"Chat","data":{"prompt":"x"}})", "Chat"},
      {R"({"data":{"prompt":"x"}})", ""},
      {R"({"type":5})", ""},
      {R"([1,2])", ""},
      {"not json", nullptr},
      {"{\"type\":\"chat\",\"data\":{\"prompt\":\"x\"}}\n{\"type\":\"ping\"}", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh capture for each case keeps lines logged by earlier cases from satisfying this one.
    common::log::Capture logs;
    client.send_text(c.text);
    client.sync();
    const bool logged = logs.contains(
        common::log::Level::Debug, std::string("unhandled ws message type: ") + (c.logged_type ? c.logged_type : ""));
    if (c.logged_type) {
      EXPECT_TRUE(logged);
    } else {
      // Looks for the bare prefix, so a line with any type at all would fail the case.
      EXPECT_FALSE(logs.contains(common::log::Level::Debug, "unhandled ws message type"));
    }
  }
  EXPECT_EQ(server.dispatched().count(), 0u);
  EXPECT_FALSE(client.receive(200ms)) << "a dropped frame was answered";
}

TEST(ClientSocketTest, FramesAreLoggedByTypeAtInfoAndByContentOnlyAtDebug) {
  WsServer server;
  common::log::Capture logs;
  auto client = server.signed_in();
  client.send({{"type", "chat"}, {"data", {{"prompt", "my secret plans"}}}});
  client.next_of("chat_ack");
  bool type_at_info = false;
  for (const auto& record : logs.records()) {
    // Levels are compared by severity, so this covers Info and everything above it.
    if (record.level >= common::log::Level::Info) {
      EXPECT_EQ(record.message.find("my secret plans"), std::string::npos) << record.message;
    }
    if (record.level == common::log::Level::Info && record.message == "ws client message: chat") type_at_info = true;
  }
  EXPECT_TRUE(type_at_info);
  // Also shows that the capture does record Debug lines, so the absence of the prompt at Info and
  // above means something.
  EXPECT_TRUE(logs.contains(common::log::Level::Debug, "my secret plans"));
}

TEST(ClientSocketTest, ASlowClientIsToldHowManyEventsItLostBeforeTheEventsThatFollow) {
  WsServer server;
  common::log::Capture logs;
  auto client = server.signed_in();
  // Big events fill the socket buffers and the client's inbox while the client does not read, so the
  // connection falls more than the hub's 256 slots behind.
  const std::string payload(64 * 1024, 'x');
  constexpr int kEvents = 2000;
  // 2000 events of 64 KiB make about 125 MiB, sent without a single read by the client.
  for (int i = 0; i < kEvents; ++i) server.hub().send("bulk", {{"i", i}, {"pad", payload}});
  // Carries i = 2000, continuing the numbering, so the gap check covers the closing event too.
  server.hub().send("last", {{"i", kEvents}});

  int received = 0;
  int notices = 0;
  std::uint64_t told_lost = 0;
  int expected_next = 0;  // the i of the next event, moved on by each notice
  while (true) {
    auto frame = client.next();
    // Leaves the test if no usable frame arrives, which also keeps the loop from running on
    // forever.
    ASSERT_TRUE(frame.is_object());
    if (frame["type"] == "events_lost") {
      ASSERT_EQ(frame.size(), 2u) << client.last_text;  // only "type" and "data"
      const std::uint64_t count = frame["data"].at("count");
      ASSERT_GT(count, 0u);
      // With 300 expected and a notice of 40, events 300 to 339 were lost and the next one must
      // carry i = 340.
      expected_next += static_cast<int>(count);
      told_lost += count;
      ++notices;
      // The socket may fall behind again before the next event leaves: then a second notice follows.
      continue;
    }
    // Every gap is announced with its exact size just before it.
    ASSERT_EQ(frame["data"].at("i").get<int>(), expected_next) << frame["type"];
    ++expected_next;
    if (frame["type"] == "last") break;
    ++received;
  }
  // Without at least one notice the client never lagged and the sums below would hold trivially.
  EXPECT_GT(notices, 0);
  // "last" leaves the loop before it is counted, so received and lost events add up to the 2000
  // bulk ones.
  EXPECT_EQ(static_cast<std::uint64_t>(received) + told_lost, static_cast<std::uint64_t>(kEvents));
  std::uint64_t warned_lost = 0;
  for (const auto& record : logs.records()) {
    const std::string prefix = "ws client lagged by ";
    if (record.level == common::log::Level::Warn && record.message.starts_with(prefix)) {
      // stoull stops at the first character that is not a digit, so wording after the number does
      // not matter.
      warned_lost += std::stoull(record.message.substr(prefix.size()));
    }
  }
  EXPECT_EQ(warned_lost, told_lost);
  // Falling behind must not end the connection: it still answers once the client has caught up.
  client.sync();
}

TEST(ClientSocketTest, UpgradesPassTheRequestGateFirst) {
  WsServer server;
  const std::string host = "127.0.0.1:" + server.url("").substr(std::string("ws://127.0.0.1:").size());
  struct Case {
    const char* name;
    const char* path;
    std::vector<net::HttpHeader> headers;
    int status;
  };
  // Each case breaks one thing, so the status tells which check refused it. The agent socket with
  // a foreign Host carries a valid token and still gets 403; with the right Host and no token it
  // gets 401. The foreign page sends the right Host, leaving Origin as the only cause.
  const std::vector<Case> cases = {
      {"foreign Host on /ws", "/ws", {{"Host", "evil.example"}}, 403},
      {"foreign Host on the agent socket",
       "/api/v1/agent/ws",
       {{"Host", "evil.example"}, {"Authorization", "Bearer " + server.token()}},
       403},
      {"foreign Host on the extension socket", "/ws/extension", {{"Host", "evil.example"}}, 403},
      {"foreign page on /ws", "/ws", {{"Host", host}, {"Origin", "https://evil.example"}}, 403},
      {"agent socket without a token", "/api/v1/agent/ws", {{"Host", host}}, 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built by hand and passed straight to the app, so the test chooses Host and Origin itself and
    // no connection is opened.
    net::ServerRequest request;
    request.method = "GET";
    request.target = c.path;
    request.path = c.path;
    request.websocket_upgrade = true;
    request.headers = c.headers;
    request.headers.push_back({"Upgrade", "websocket"});
    const auto result = server.app().handle(request);
    // The result is a variant: a plain response means the upgrade was refused, and any other
    // alternative gives null here.
    const auto* response = std::get_if<net::ServerResponse>(&result);
    ASSERT_NE(response, nullptr) << "the upgrade was accepted";
    EXPECT_EQ(response->status, c.status);
  }
}

}  // namespace
}  // namespace vexo::server::ws

// The agent event socket over a real server.
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "server/ws/ws_fixture.hpp"

namespace vexo::server::ws {
namespace {

using nlohmann::json;
using test::WsServer;
using namespace std::chrono_literals;

// One agent socket sends the whole table and one signed-in UI client reads what comes out, so
// frames and cases are matched purely by order.
TEST(AgentSocketTest, EveryJsonMessageIsPublishedUnderItsTypeOrAsAgentEvent) {
  WsServer server;
  auto ui = server.signed_in();
  auto socket = server.dial("/api/v1/agent/ws", {{"Authorization", "Bearer " + server.token()}});
  ASSERT_TRUE(socket) << socket.error().message;

  struct Case {
    const char* text;
    const char* type;  // nullptr: nothing is published
  };
  const std::vector<Case> cases = {
      {R"({"type":"task_complete","id":7})", "task_complete"},
      {R"({"id":7})", "agent_event"},
      {R"({"type":5})", "agent_event"},
      {R"({"type":null})", "agent_event"},
      {R"({"type":{"x":1}})", "agent_event"},
      {R"([1,2])", "agent_event"},
      {"42", "agent_event"},
      {R"("just text")", "agent_event"},
      {"not json", nullptr},
  };
  for (const auto& c : cases) ASSERT_TRUE((*socket)->send_text(c.text)) << c.text;
  // Sentinel after the table: had "not json" published anything, that frame would be read where
  // "end" is expected.
  ASSERT_TRUE((*socket)->send_text(R"({"type":"end"})"));

  for (const auto& c : cases) {
    // A case that publishes nothing must not call next(), or each later case would be compared
    // with the wrong frame.
    if (c.type == nullptr) continue;
    SCOPED_TRACE(c.text);
    const json frame = ui.next();
    EXPECT_EQ(frame["type"], c.type);
    // The type is copied out, not moved: for the first case data still holds both "type" and "id".
    EXPECT_EQ(frame["data"], json::parse(c.text)) << "the whole message is the data";
  }
  EXPECT_EQ(ui.next()["type"], "end") << "text that is not JSON published nothing and the socket stayed open";
  EXPECT_FALSE((*socket)->receive({}, 200ms)) << "the agent socket answers nothing";
}

TEST(AgentSocketTest, TheSocketNeedsABearerToken) {
  WsServer server;
  const auto refused = server.dial("/api/v1/agent/ws");
  ASSERT_FALSE(refused);
  // The refusal comes as an HTTP status during the dial, so no socket ever exists to be closed.
  EXPECT_EQ(refused.error().kind, net::WsError::Kind::Refused);
  EXPECT_EQ(refused.error().http_status, 401);
  const auto wrong = server.dial("/api/v1/agent/ws", {{"Authorization", "Bearer not-a-token"}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().http_status, 401);
}

TEST(AgentSocketTest, AClosedSocketLogsItsEnd) {
  WsServer server;
  // Capturing starts before the dial so that the "connected" line is caught too.
  common::log::Capture logs;
  {
    auto socket = server.dial("/api/v1/agent/ws", {{"Authorization", "Bearer " + server.token()}});
    ASSERT_TRUE(socket) << socket.error().message;
    (*socket)->close();
  }
  // The end may be logged after close() has returned, so this polls for up to 200 × 25 ms = 5 s
  // and stops early once the line appears.
  for (int i = 0; i < 200 && !logs.contains(common::log::Level::Debug, "agent ws disconnected"); ++i) {
    std::this_thread::sleep_for(25ms);
  }
  EXPECT_TRUE(logs.contains(common::log::Level::Debug, "agent ws connected"));
  EXPECT_TRUE(logs.contains(common::log::Level::Debug, "agent ws disconnected"));
  EXPECT_FALSE(logs.contains(common::log::Level::Warn, "agent ws error")) << "a close is no error";
}

}  // namespace
}  // namespace vexo::server::ws

// Run control over a real server: cancel and check_stream against the connection's registry, answers to
// waiting runs, skipped introductions and session resets.
#include <gtest/gtest.h>

#include "agent/session_store.hpp"
#include "common/log.hpp"
#include "server/ws/ws_fixture.hpp"

namespace vexo::server::ws {
namespace {

using nlohmann::json;
using test::WsServer;
using namespace std::chrono_literals;

// The event expected in answer to check_stream. Comparing parsed JSON makes the order of members
// irrelevant.
json stream_status(std::string session_id, std::string status) {
  return {{"data", {{"session_id", std::move(session_id)}, {"status", std::move(status)}}}, {"type", "stream_status"}};
}

TEST(RunControlTest, CancelStopsTheRegisteredRunWhichStaysRunningUntilItEnds) {
  WsServer server;
  auto client = server.signed_in();
  client.send({{"type", "chat"}, {"data", {{"session_id", "s-1"}, {"prompt", "work"}}}});
  client.next_of("chat_ack");
  // Read after chat_ack, because at(0) throws if no run has been dispatched yet. The test then
  // plays the run itself and decides when it ends.
  auto run = server.dispatched().calls().at(0);

  common::log::Capture logs;
  client.send({{"type", "cancel"}, {"data", {{"session_id", "s-1"}}}});
  EXPECT_EQ(client.next(), json({{"data", {{"session_id", "s-1"}}}, {"type", "chat_cancelled"}}));
  EXPECT_TRUE(run.request.cancel.stop_requested());
  EXPECT_TRUE(logs.contains(common::log::Level::Info, "cancelled agent run"));

  // Cancelling only requests a stop. The entry stays until the run releases it, so the status is
  // still "running".
  client.send({{"type", "check_stream"}, {"data", {{"session_id", "s-1"}}}});
  EXPECT_EQ(client.next(), stream_status("s-1", "running"));
  // The run ends: its guard removes the entry.
  run.runs->release("s-1", run.request.cancel);
  client.send({{"type", "check_stream"}, {"data", {{"session_id", "s-1"}}}});
  EXPECT_EQ(client.next(), stream_status("s-1", "idle"));
}

TEST(RunControlTest, CancelWithoutARunStillAnswersAndDefaultsToTheDefaultSession) {
  WsServer server;
  auto client = server.signed_in();
  common::log::Capture logs;
  client.send({{"type", "cancel"}, {"data", {{"session_id", "nothing-here"}}}});
  EXPECT_EQ(client.next(), json({{"data", {{"session_id", "nothing-here"}}}, {"type", "chat_cancelled"}}));
  // A session_id that is not a string counts as missing and becomes "default".
  client.send({{"type", "cancel"}, {"data", {{"session_id", 5}}}});
  EXPECT_EQ(client.next(), json({{"data", {{"session_id", "default"}}}, {"type", "chat_cancelled"}}));
  // The log line is written only when a run was really stopped, although the client gets the same
  // answer either way.
  EXPECT_FALSE(logs.contains(common::log::Level::Info, "cancelled agent run"));
}

TEST(RunControlTest, ASecondChatOfTheSameSessionIsTheOneCancelled) {
  WsServer server;
  auto client = server.signed_in();
  for (int i = 0; i < 2; ++i) {
    // With a role and no session_id, the run is registered under a key made from the role,
    // "role:r1:web", which the cancel below names.
    client.send({{"type", "chat"}, {"data", {{"role_id", "r1"}, {"prompt", "go"}}}});
    client.next_of("chat_ack");
  }
  const auto calls = server.dispatched().calls();
  ASSERT_EQ(calls.size(), 2u);
  client.send({{"type", "cancel"}, {"data", {{"session_id", "role:r1:web"}}}});
  client.next_of("chat_cancelled");
  // The second chat took over the entry of the shared key, so the first run can no longer be
  // reached by cancel and goes on.
  EXPECT_FALSE(calls[0].request.cancel.stop_requested());
  EXPECT_TRUE(calls[1].request.cancel.stop_requested());
}

TEST(RunControlTest, RegistriesBelongToTheirConnection) {
  WsServer server;
  {
    // The inner block closes the first connection before the second one signs in, while its run is
    // still unfinished.
    auto first = server.signed_in();
    first.send({{"type", "chat"}, {"data", {{"session_id", "s-2"}, {"prompt", "long job"}}}});
    first.next_of("chat_ack");
    first.send({{"type", "check_stream"}, {"data", {{"session_id", "s-2"}}}});
    EXPECT_EQ(first.next(), stream_status("s-2", "running"));
  }
  auto second = server.signed_in();
  second.send({{"type", "check_stream"}, {"data", {{"session_id", "s-2"}}}});
  EXPECT_EQ(second.next(), stream_status("s-2", "idle"));
  // A message without any data asks about "default" too.
  second.send({{"type", "check_stream"}});
  EXPECT_EQ(second.next(), stream_status("default", "idle"));
  EXPECT_FALSE(server.dispatched().calls().at(0).request.cancel.stop_requested())
      << "closing the connection does not cancel its runs";
}

TEST(RunControlTest, ApprovalAnswersReachTheWaitingRun) {
  struct Case {
    const char* name;
    json approved;  // null: the member is left out
    bool expected;
  };
  // Only the JSON literal true approves. Other values, or none, are delivered as a refusal, so the
  // run is not left waiting.
  const std::vector<Case> cases = {
      {"literal true", true, true}, {"literal false", false, false}, {"the text true", "true", false},
      {"the number 1", 1, false},   {"missing", nullptr, false},
  };
  WsServer server;
  auto client = server.signed_in();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Opened before the answer is sent, since an answer whose id is not waiting is dropped. The
    // same id can be used in each pass because answering removes the entry.
    auto waiting = server.state().pending_approvals->open("req-1");
    // "always" is true in each case, so the refusals also show that it does not approve by itself.
    json data = {{"request_id", "req-1"}, {"always", true}};
    if (!c.approved.is_null()) data["approved"] = c.approved;
    client.send({{"type", "approval_response"}, {"data", data}});
    auto answer = waiting.receive({}, test::kWsWait);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, c.expected);
    EXPECT_EQ(server.state().pending_approvals->size(), 0u);
  }
  // An id nobody waits for changes nothing and is not answered.
  auto other = server.state().pending_approvals->open("req-2");
  client.send({{"type", "approval_response"}, {"data", {{"request_id", "unknown"}, {"approved", true}}}});
  // No event answers this message, so there is nothing to wait for; sync() comes before the checks
  // instead.
  client.sync();
  EXPECT_EQ(server.state().pending_approvals->size(), 1u);
  // Waits 200 ms for an event that must not come.
  EXPECT_FALSE(client.receive(200ms));
}

TEST(RunControlTest, QuestionAnswersReachTheWaitingRunFromAnyConnection) {
  WsServer server;
  auto asker = server.signed_in();
  // Waiting questions are kept in the server's state, not per connection, so a client that did not
  // ask can answer.
  auto answerer = server.signed_in();
  // A value that is not a string still ends the wait, with an empty answer.
  const std::vector<std::pair<json, std::string>> cases = {{"blue", "blue"}, {5, ""}, {nullptr, ""}};
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.dump());
    auto waiting = server.state().pending_questions->open("q-1");
    answerer.send({{"type", "ask_response"}, {"data", {{"request_id", "q-1"}, {"value", value}}}});
    auto answer = waiting.receive({}, test::kWsWait);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, expected);
  }
}

TEST(RunControlTest, RequestedIntroductionsAreSkipped) {
  WsServer server;
  auto client = server.signed_in();
  client.send({{"type", "request_introduction"}, {"data", {{"session_id", "s-5"}}}});
  EXPECT_EQ(client.next(), json({{"data", {{"session_id", "s-5"}, {"skipped", true}}}, {"type", "chat_complete"}}));
  client.send({{"type", "request_introduction"}});
  // A missing session_id is echoed as an empty string here, not as "default" as with cancel.
  EXPECT_EQ(client.next(), json({{"data", {{"session_id", ""}, {"skipped", true}}}, {"type", "chat_complete"}}));
  // Skipping means that no run is started at all.
  EXPECT_EQ(server.dispatched().count(), 0u);
}

// Seeds and counts messages in the server's own database, so the tests see what a reset really
// leaves behind.
class SessionResetTest : public ::testing::Test {
 protected:
  // Stores messages in the session a run of this key and user works in, as the runner does.
  void seed(std::string_view key, std::string_view user, int messages) {
    const agent::SessionStore store(server_.pool());
    auto session = agent::runner::create_session(store, key, user);
    ASSERT_TRUE(session) << session.error().message();
    for (int i = 0; i < messages; ++i) {
      ASSERT_TRUE(agent::runner::append_session_message(store, session->id, "user", "m" + std::to_string(i),
                                                        std::nullopt, std::nullopt, std::nullopt));
    }
  }
  std::int64_t stored(std::string_view chat_id) {
    // A failed query gives -1, so it cannot pass for an empty history.
    return server_.db().int64("SELECT COUNT(*) FROM chat_messages WHERE chat_id = ?1", chat_id).value_or(-1);
  }

  WsServer server_;
};

TEST_F(SessionResetTest, ClearsTheHistoryOfTheSignedInUsersSession) {
  seed("s-6", "user-1", 3);
  seed("default", "user-1", 2);
  seed("s-keep", "user-1", 1);
  // The same user as in seed(): sessions are created for a key and a user together.
  auto client = server_.signed_in("user-1");
  client.send({{"type", "session_reset"}, {"data", {{"session_id", "s-6"}}}});
  EXPECT_EQ(client.next(), json({{"data", {{"session_id", "s-6"}, {"success", true}}}, {"type", "session_reset"}}));
  EXPECT_EQ(stored("s-6"), 0);
  // Besides showing that other sessions are kept, the 1 proves that stored() finds rows by this
  // key, so the zeros are not mere misses.
  EXPECT_EQ(stored("s-keep"), 1);

  client.send({{"type", "session_reset"}});
  EXPECT_EQ(client.next(), json({{"data", {{"session_id", "default"}, {"success", true}}}, {"type", "session_reset"}}));
  EXPECT_EQ(stored("default"), 0);
}

TEST_F(SessionResetTest, AFailureIsReportedAndTheConnectionGoesOn) {
  seed("s-7", "user-1", 1);
  // Dropped after seeding, so that the reset finds the session's table gone. An empty string from
  // batch() means success.
  ASSERT_EQ(server_.db().batch("DROP TABLE chat_messages"), "");
  auto client = server_.signed_in("user-1");
  client.send({{"type", "session_reset"}, {"data", {{"session_id", "s-7"}}}});
  const json event = client.next();
  EXPECT_EQ(event["type"], "session_reset");
  EXPECT_EQ(event["data"]["session_id"], "s-7");
  EXPECT_EQ(event["data"]["success"], false);
  // SQLite's own message, passed on to the client behind a fixed prefix.
  EXPECT_EQ(event["data"]["error"], "database error: no such table: chat_messages");
  // The connection must still respond after the failed reset.
  client.sync();
}

}  // namespace
}  // namespace vexo::server::ws

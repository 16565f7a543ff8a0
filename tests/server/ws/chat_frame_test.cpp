// Chat frames over a real server: what reaches chat dispatch for each frame, the acknowledgement, resent
// frames, empty prompts and install codes.
#include "server/ws/chat_frame.hpp"

#include <gtest/gtest.h>

#include <future>

#include "server/ws/seen_ids.hpp"
#include "server/ws/ws_fixture.hpp"

namespace vexo::server::ws {
namespace {

using nlohmann::json;
using test::WsServer;
using namespace std::chrono_literals;

// All cases share one connection and one server, so recorded calls pile up and the last one
// belongs to the current case.
TEST(ChatFrameTest, FieldsOfTheFrameFillTheDispatchRequest) {
  struct Case {
    const char* name;
    json data;
    // Expected session id of the request, which is also the key its run is registered under.
    std::string key;
    std::string prompt;
    std::string system;
    std::string channel;
    std::string role_id;
  };
  // With a role id the key is built as role:<role>:<channel> and the frame's own session_id is
  // ignored, so s-2 with r1 gives role:r1:web. A missing channel becomes "web" in both key and
  // request, while an empty one becomes "web" in the key only and reaches the request as "".
  const std::vector<Case> cases = {
      {"all defaults but the prompt", {{"prompt", "hi"}}, "default", "hi", "", "web", ""},
      {"plain chat",
       {{"session_id", "s-1"}, {"prompt", "hi"}, {"system", "be brief"}, {"channel", "desktop"}},
       "s-1",
       "hi",
       "be brief",
       "desktop",
       ""},
      {"role chat without channel",
       {{"session_id", "s-2"}, {"prompt", "hi"}, {"role_id", "r1"}},
       "role:r1:web",
       "hi",
       "",
       "web",
       "r1"},
      {"role chat with empty channel",
       {{"session_id", "s-2"}, {"prompt", "hi"}, {"role_id", "r1"}, {"channel", ""}},
       "role:r1:web",
       "hi",
       "",
       "",
       "r1"},
      {"role chat on a channel",
       {{"prompt", "hi"}, {"role_id", "r1"}, {"channel", "telegram"}},
       "role:r1:telegram",
       "hi",
       "",
       "telegram",
       "r1"},
      {"wrong JSON types count as absent",
       {{"session_id", 7}, {"prompt", "hi"}, {"system", false}, {"channel", nullptr}, {"role_id", json::array()}},
       "default",
       "hi",
       "",
       "web",
       ""},
      {"line breaks and spacing kept", {{"prompt", "one\n\n  two  "}}, "default", "one\n\n  two  ", "", "web", ""},
  };
  WsServer server;
  auto client = server.signed_in("owner-7");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    json data = c.data;
    // Every frame claims another user, which the check against owner-7 below shows to be ignored.
    data["user_id"] = "someone-else";
    client.send({{"type", "chat"}, {"data", data}});
    client.next_of("chat_ack");
    // The acknowledgement goes out after dispatch has returned, so by now the call has been
    // recorded and needs no polling.
    const auto calls = server.dispatched().calls();
    // Exactly one new call per frame; a frame dispatched twice or not at all fails here before its
    // fields are read.
    ASSERT_EQ(calls.size(), i + 1);
    const auto& request = calls.back().request;
    EXPECT_EQ(request.session_id, c.key);
    EXPECT_EQ(request.prompt, c.prompt);
    EXPECT_EQ(request.system, c.system);
    EXPECT_EQ(request.channel, c.channel);
    EXPECT_EQ(request.role_id, c.role_id);
    EXPECT_EQ(request.user_id, "owner-7") << "the chat runs as the token's user";
    EXPECT_EQ(request.lane, "main");
    EXPECT_EQ(request.origin, tools::Origin::User);
    EXPECT_FALSE(request.comm_reply.has_value());
    EXPECT_TRUE(request.images.empty());
    EXPECT_FALSE(request.cancel.stop_requested());
    ASSERT_TRUE(request.context.has_value());
    // The context names the role when there is one, and otherwise uses "main" for both type and
    // id.
    EXPECT_EQ(request.context->entity_type, c.role_id.empty() ? "main" : "role");
    EXPECT_EQ(request.context->entity_id, c.role_id.empty() ? "main" : c.role_id);
    EXPECT_TRUE(calls.back().runs->contains(c.key));
  }
}

TEST(ChatFrameTest, AcknowledgementReachesEveryConnectionBeforeTheRunsEvents) {
  WsServer server;
  auto sender = server.signed_in();
  auto watcher = server.signed_in();
  sender.send({{"type", "chat"}, {"data", {{"session_id", "s-9"}, {"prompt", "hello"}}}});
  // Whole frames are compared, so an extra or missing field fails as well.
  const json ack = {{"data", {{"session_id", "s-9"}, {"status", "accepted"}}}, {"type", "chat_ack"}};
  // next() takes whatever arrives first, unlike next_of(), so this also proves that nothing
  // precedes the acknowledgement.
  EXPECT_EQ(sender.next(), ack);
  EXPECT_EQ(watcher.next(), ack);
}

TEST(ChatFrameTest, EventsPublishedDuringADispatchFollowItInPublicationOrder) {
  WsServer server;
  auto client = server.signed_in();
  std::promise<void> entered;
  std::promise<void> release;
  // A plain future can't be copied; the shared one can be captured by value in the hook.
  auto released = release.get_future().share();
  server.dispatched().set_hook([&entered, released] {
    // A promise can be set only once, so this test must send a single chat.
    entered.set_value();
    released.wait();
  });
  client.send({{"type", "chat"}, {"data", {{"session_id", "s-8"}, {"prompt", "hi"}}}});
  // Waits until dispatch is really blocked in the hook. An event sent earlier could rightly arrive
  // before the acknowledgement and the order below would prove nothing.
  ASSERT_EQ(entered.get_future().wait_for(test::kWsWait), std::future_status::ready);
  server.hub().send("elsewhere", {{"n", 1}});
  EXPECT_FALSE(client.receive(200ms)) << "an event overtook the frame being handled";
  release.set_value();
  // Both frames were held back while the hook waited; the acknowledgement comes first although
  // "elsewhere" was sent before dispatch returned.
  EXPECT_EQ(client.next()["type"], "chat_ack");
  EXPECT_EQ(client.next()["type"], "elsewhere");
}

TEST(ChatFrameTest, AResentMessageIdStartsOneRunPerConnection) {
  WsServer server;
  const json frame = {{"type", "chat"}, {"message_id", "m-1"}, {"data", {{"prompt", "hi"}}}};
  {
    auto client = server.signed_in();
    client.send(frame);
    client.next_of("chat_ack");
    client.send(frame);
    client.sync();
    EXPECT_FALSE(client.receive(200ms)) << "the resent frame was acknowledged";
    // The second copy neither started a run nor was acknowledged, so the sender gets no sign that
    // it was dropped.
    EXPECT_EQ(server.dispatched().count(), 1u);

    // Without an id a frame is never taken for a resend.
    const json anonymous = {{"type", "chat"}, {"data", {{"prompt", "hi"}}}};
    client.send(anonymous);
    client.next_of("chat_ack");
    client.send(anonymous);
    client.next_of("chat_ack");
    // One run for m-1 plus one for each of the two anonymous frames.
    EXPECT_EQ(server.dispatched().count(), 3u);
  }
  // Seen ids belong to a connection: m-1 is new again after a reconnect and starts the fourth run.
  auto reconnected = server.signed_in();
  reconnected.send(frame);
  reconnected.next_of("chat_ack");
  EXPECT_EQ(server.dispatched().count(), 4u);
}

TEST(ChatFrameTest, SeenIdsStartAfreshPastTheirBound) {
  SeenMessageIds seen;
  EXPECT_TRUE(seen.first_time("id-0"));
  EXPECT_FALSE(seen.first_time("id-0"));
  // Together with id-0 this makes exactly kLimit distinct ids, which fills the set without passing
  // its bound.
  for (std::size_t i = 1; i < SeenMessageIds::kLimit; ++i) ASSERT_TRUE(seen.first_time("id-" + std::to_string(i)));
  EXPECT_EQ(seen.size(), SeenMessageIds::kLimit);
  EXPECT_FALSE(seen.first_time("id-0")) << "still within the bound";
  // The first new id beyond the bound is accepted but not kept: it empties the set, hence size 0
  // and not 1. A duplicate, as on the line before, never triggers this.
  EXPECT_TRUE(seen.first_time("id-1000"));
  EXPECT_EQ(seen.size(), 0u);
  EXPECT_TRUE(seen.first_time("id-0")) << "an early id is accepted again once the set was emptied";
}

TEST(ChatFrameTest, BlankPromptsAreRefusedAfterTheAcknowledgement) {
  WsServer server;
  auto client = server.signed_in();
  // Three ways to have no prompt: only whitespace, no field at all, and a number, which counts as
  // absent.
  for (const json& data : {json{{"prompt", "   \n\t "}, {"session_id", "s-3"}}, json{{"session_id", "s-3"}},
                           json{{"prompt", 42}, {"session_id", "s-3"}}}) {
    SCOPED_TRACE(data.dump());
    client.send({{"type", "chat"}, {"data", data}});
    // Acknowledgement means the frame was received, not that a run will follow; the error comes as
    // a separate frame.
    EXPECT_EQ(client.next()["type"], "chat_ack");
    EXPECT_EQ(client.next(),
              json({{"data", {{"error", "empty prompt"}, {"session_id", "s-3"}}}, {"type", "chat_error"}}));
  }
  EXPECT_EQ(server.dispatched().count(), 0u);
}

TEST(ChatFrameTest, AnInstallCodeIsRedeemedInsteadOfStartingARun) {
  WsServer server;
  auto client = server.signed_in();
  // Spaces and the line break around the code are trimmed before it is recognised, and the replies
  // carry the trimmed code in its original lower case. They also name the frame's session s-4, not
  // a role:r2:web key, although a role id is given.
  client.send(
      {{"type", "chat"}, {"data", {{"session_id", "s-4"}, {"role_id", "r2"}, {"prompt", "  role-7k3m-q9xz \n"}}}});
  EXPECT_EQ(client.next()["type"], "chat_ack");
  // Fields common to the processing and result frames; status_message is added to a copy so that
  // it stays out of the result.
  const json base = {{"code", "role-7k3m-q9xz"}, {"code_type", "role"}, {"session_id", "s-4"}};
  json processing = base;
  processing["status_message"] = "Installing role...";
  EXPECT_EQ(client.next(), json({{"data", processing}, {"type", "code_processing"}}));
  json result = base;
  result["success"] = false;
  result["error"] = "no bot_id configured";  // this installation is not connected
  EXPECT_EQ(client.next(), json({{"data", result}, {"type", "code_result"}}));
  // Even a failed redemption ends with chat_complete, though no run was ever started.
  EXPECT_EQ(client.next(), json({{"data", {{"session_id", "s-4"}}}, {"type", "chat_complete"}}));
  EXPECT_EQ(server.dispatched().count(), 0u);

  // Text that merely contains a code is an ordinary chat.
  client.send({{"type", "chat"}, {"data", {{"prompt", "redeem ROLE-7K3M-Q9XZ please"}}}});
  client.next_of("chat_ack");
  // The dispatch count was 0 after the redemption, so this 1 is the chat alone.
  EXPECT_EQ(server.dispatched().count(), 1u);
}

TEST(ChatFrameTest, AChatReachesRealDispatchAndItsRunLeavesTheRegistryWhenItEnds) {
  // Real dispatch replaces the recorded one here, so the frames after the acknowledgement come
  // from an actual run.
  WsServer server(common::SystemClock::instance(), test::Dispatching::Real);
  auto client = server.signed_in();
  client.send({{"type", "chat"}, {"data", {{"session_id", "s-real"}, {"prompt", "hello"}}}});
  EXPECT_EQ(client.next()["type"], "chat_ack");
  EXPECT_EQ(client.next()["type"], "chat_created");
  // The runner has no provider: the run fails at once and ends like every run.
  const json error = client.next();
  EXPECT_EQ(error["type"], "chat_error");
  EXPECT_EQ(error["data"]["session_id"], "s-real");
  EXPECT_EQ(client.next()["type"], "chat_complete");
  // Once the lane has let go of the run, its guard has removed the registry entry.
  auto lane_busy = [&server] {
    for (const auto& lane : server.state().lanes->stats()) {
      if (lane.active + lane.queued > 0) return true;
    }
    return false;
  };
  // chat_complete can arrive before the registry entry is gone, so this waits for up to 500 × 10
  // ms = 5 s.
  for (int i = 0; i < 500 && lane_busy(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(lane_busy());
  client.send({{"type", "check_stream"}, {"data", {{"session_id", "s-real"}}}});
  // "idle" for the same session id shows that the ended run is no longer registered.
  EXPECT_EQ(client.next()["data"]["status"], "idle");
}

TEST(ChatFrameTest, ImagePathsInThePromptArriveAsAttachments) {
  WsServer server;
  test::TempDir files;
  // The upper-case suffix is deliberate input: the attachment must still come out as image/png.
  const auto picture = files.write("shot.PNG", std::string("\x89PNG\r\n", 6));
  auto client = server.signed_in();
  client.send({{"type", "chat"}, {"data", {{"prompt", "look at\n" + picture.string() + " now"}}}});
  client.next_of("chat_ack");
  const auto calls = server.dispatched().calls();
  ASSERT_EQ(calls.size(), 1u);
  // The path goes together with the space after it, while the line break before it stays.
  EXPECT_EQ(calls[0].request.prompt, "look at\nnow");
  ASSERT_EQ(calls[0].request.images.size(), 1u);
  EXPECT_EQ(calls[0].request.images[0].media_type, "image/png");
  // Base64 of the file's six bytes: two groups of three give eight characters, so there is no
  // padding.
  EXPECT_EQ(calls[0].request.images[0].data, "iVBORw0K");
}

}  // namespace
}  // namespace vexo::server::ws

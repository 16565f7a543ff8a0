// The loop tool through the built executable once its cloud link is up: a chat whose model posts to a
// channel puts exactly that message on the wire to the gateway, and a direct message to a peer the link
// knows no conversation for is refused without anything being sent.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "comm/corvanet/corvanet_plugin.hpp"
#include "comm/corvanet/frame.hpp"
#include "db/pool.hpp"
#include "db/queries/provider_profiles.hpp"
#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "e2e/ui_socket.hpp"
#include "support/fake_gateway.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::uint8_t kSendFrame = 6;

// The payloads of the SEND frames among what the gateway received on its first connection. It takes the
// received list rather than the gateway, so it can serve as a wait_until predicate (which holds the lock).
std::vector<Json> sent_messages(const std::vector<GatewayReceived>& received) {
  std::vector<Json> out;
  for (const auto& message : received) {
    if (message.connection != 1 || message.ping) continue;
    const auto frame = comm::corvanet::decode_frame(message.data);
    if (frame && frame->header.type == kSendFrame) out.push_back(Json::parse(frame->payload));
  }
  return out;
}

TEST(LoopToolEndToEndTest, AChannelPostReachesTheGatewayAndAnUnknownPeerIsRefused) {
  const std::string session = "e2e-loop";
  CompletionScript script;
  script.prompt_marker = "marker-loop-5d";
  script.tool_calls = {
      {"l1", "loop", {{"action", "send"}, {"to", "agent-nobody"}, {"text", "Hello?"}}},
      {"l2", "loop", {{"resource", "channel"}, {"action", "send"}, {"channel_id", "ch-1"}, {"text", "Build is green"}}},
  };
  script.answer_deltas = {"Posted."};
  FakeCompletions model(script);
  FakeGateway gateway;
  RunningApp app(
      ProviderProfile{
          .provider = "deepseek", .api_key = "sk-e2e-loop", .model = "deepseek-chat", .base_url = model.base_url()},
      {"CORVANET_COMMS_URL=" + gateway.url(), "CORVANET_API_URL=http://127.0.0.1:9"});
  ASSERT_TRUE(app.ok()) << app.error() << app.output_tail();

  // Signed in to the cloud as a sign-in leaves it: the bot id and the cloud profile, then a start that connects.
  (void)app.terminate();
  std::ofstream(app.data_dir() / "bot_id") << "0f8fad5b-d9cb-469f-a165-70867728950e";
  {
    auto pool = db::open_database((app.data_dir() / "data" / "vexo.db").string());
    ASSERT_TRUE(pool);
    ASSERT_TRUE(db::queries::create_auth_profile(*pool, "cloud", "a@b.c", "corvanet", "conn-token", std::nullopt,
                                                 "http://127.0.0.1:9", 0, "oauth", R"({"quorl_provider":"false"})"));
  }
  ASSERT_TRUE(app.restart()) << app.error() << app.output_tail();
  // The stream joins go out once the link counts as connected: CONNECT and one JOIN per stream.
  ASSERT_TRUE(gateway.wait_for_frames(1, 1 + std::size(comm::corvanet::kStreams), 60s)) << app.output_tail();

  UiSocket ui(app.ws_url());
  ASSERT_TRUE(ui.ok()) << ui.error();
  ASSERT_TRUE(ui.sign_in(app.access_token("user-loop")));
  ASSERT_TRUE(ui.send("chat", {{"session_id", session}, {"prompt", "Tell the team. marker-loop-5d"}}));
  ASSERT_TRUE(ui.read_until_event("chat_complete", session, 120s)) << ui.describe() << app.output_tail();

  std::vector<Json> results;
  for (const auto& frame : ui.session_frames(session)) {
    if (frame.value("type", "") == "tool_result") results.push_back(frame["data"]);
  }
  ASSERT_EQ(results.size(), 2u) << ui.describe() << app.output_tail();
  EXPECT_EQ(results[0]["is_error"], true);
  EXPECT_TRUE(results[0]["result"].get<std::string>().starts_with("Failed to send DM: ")) << results[0];
  EXPECT_EQ(results[1]["is_error"], false) << results[1];
  EXPECT_EQ(results[1]["result"], "Message sent to channel ch-1");

  // The tool answered once the frame was queued: wait for it to arrive.
  ASSERT_TRUE(gateway.wait_until([](const auto& received, int) { return !sent_messages(received).empty(); }, 30s))
      << app.output_tail();
  const auto sent = sent_messages(gateway.received());
  ASSERT_EQ(sent.size(), 1u) << "the refused message went nowhere";
  EXPECT_EQ(sent[0]["conversationId"], "ch-1");
  EXPECT_EQ(sent[0]["content"]["text"], "Build is green");
}

}  // namespace
}  // namespace vexo::test::e2e

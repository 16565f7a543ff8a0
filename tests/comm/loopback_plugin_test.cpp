/*
 * Drives the loopback plugin through connecting, topics, agent registration and sending, and
 * checks which state outlives a connection. Topic calls and sending need a connection; registering
 * an agent does not. Disconnecting clears the topics but keeps the agent id, which goes only with
 * deregister_agent. Directory questions fail with the same error whether connected or not.
 */
#include "comm/loopback_plugin.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "common/log.hpp"

namespace vexo::comm {
namespace {

TEST(LoopbackPluginTest, RefusesTrafficUntilConnectedAndForgetsTopicsOnDisconnect) {
  LoopbackPlugin plugin;
  EXPECT_FALSE(plugin.is_connected());
  EXPECT_EQ(plugin.send(CommMessage{}).error().message(), "not connected");
  EXPECT_EQ(plugin.subscribe("dm").error().message(), "not connected");
  EXPECT_EQ(plugin.unsubscribe("dm").error().message(), "not connected");

  ASSERT_TRUE(plugin.connect({}).has_value());
  ASSERT_TRUE(plugin.connect({}).has_value());  // twice is fine
  ASSERT_TRUE(plugin.subscribe("dm").has_value());
  ASSERT_TRUE(plugin.subscribe("dm").has_value());
  ASSERT_TRUE(plugin.subscribe("chat").has_value());
  // Leaving a topic that was not joined succeeds and changes nothing.
  ASSERT_TRUE(plugin.unsubscribe("never-joined").has_value());
  // The second subscribe to "dm" succeeded but added no second entry.
  EXPECT_EQ(plugin.topics(), (std::set<std::string>{"chat", "dm"}));

  ASSERT_TRUE(plugin.disconnect().has_value());
  // The topics are read after connecting again, to show that a new connection does not bring them
  // back and callers must subscribe anew.
  ASSERT_TRUE(plugin.connect({}).has_value());
  EXPECT_TRUE(plugin.topics().empty());
}

TEST(LoopbackPluginTest, KeepsTheAgentAcrossConnectionsAndNeverCallsTheHandler) {
  // The capture has to exist before register_agent runs, or the log line checked below would be
  // missed.
  common::log::Capture log;
  LoopbackPlugin plugin;
  // The counter is shared through a pointer, so the lambda inside the const function can raise it
  // and the test still sees the result.
  auto calls = std::make_shared<int>(0);
  plugin.set_message_handler(
      std::make_shared<const std::function<void(CommMessage)>>([calls](CommMessage) { ++*calls; }));
  ASSERT_TRUE(plugin.register_agent("agent-7", {"search", "write"}).has_value());  // while disconnected
  ASSERT_TRUE(plugin.connect({}).has_value());
  // Sending succeeds, but the message is not handed back: the counter stays at 0 even with a
  // handler set.
  ASSERT_TRUE(plugin
                  .send(CommMessage{.id = "m",
                                    .from = "",
                                    .to = "peer",
                                    .topic = "dm",
                                    .conversation_id = "",
                                    .content = "hi",
                                    .kind = CommMessageType::Message,
                                    .metadata = {}})
                  .has_value());
  ASSERT_TRUE(plugin.disconnect().has_value());
  EXPECT_EQ(plugin.agent_id(), "agent-7");
  EXPECT_EQ(*calls, 0);
  EXPECT_TRUE(log.contains(common::log::Level::Info, "loopback registered agent"));
  ASSERT_TRUE(plugin.deregister_agent().has_value());
  EXPECT_EQ(plugin.agent_id(), "");
}

TEST(LoopbackPluginTest, DirectoryQuestionsAreNotSupportedInEitherState) {
  LoopbackPlugin plugin;
  // One plugin serves both passes, so the disconnected state must come first.
  for (const bool connected : {false, true}) {
    SCOPED_TRACE(connected);
    if (connected) {
      ASSERT_TRUE(plugin.connect({}).has_value());
    }
    // The error is "not supported" even before connecting, not the "not connected" that send
    // gives.
    EXPECT_EQ(plugin.list_channels().error().message(), "not supported");
    EXPECT_EQ(plugin.list_loops().error().message(), "not supported");
    EXPECT_EQ(plugin.get_loop("loop-1").error().message(), "not supported");
    EXPECT_EQ(plugin.channel_messages("c", 5).error().message(), "not supported");
    EXPECT_EQ(plugin.channel_members("c").error().message(), "not supported");
  }
  EXPECT_EQ(plugin.name(), "loopback");
  EXPECT_EQ(plugin.version(), "1.0.0");
}

}  // namespace
}  // namespace vexo::comm

#include "comm/comm_manager.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>

#include "support/fake_comm_plugin.hpp"

namespace vexo::comm {
namespace {

CommMessage reply(std::string content) {
  return CommMessage{.id = "id-1",
                     .from = "",
                     .to = "",
                     .topic = "chat",
                     .conversation_id = "conv-1",
                     .content = std::move(content),
                     .kind = CommMessageType::Message};
}

TEST(CommManagerTest, SendAnswersForTheActivePluginState) {
  struct Case {
    const char* name;
    bool has_plugin;
    bool connected;
    std::optional<std::string> plugin_error;  // the plugin's own answer
    std::optional<std::string> expected_error;
    std::size_t delivered;
  };
  const Case cases[] = {
      {"no plugin", false, true, std::nullopt, "no active plugin", 0},
      {"disconnected plugin", true, false, std::nullopt, "not connected", 0},
      {"connected plugin", true, true, std::nullopt, std::nullopt, 1},
      {"plugin failure passed on", true, true, "gateway refused the message", "gateway refused the message", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommManager manager;
    auto plugin = std::make_shared<test::FakeCommPlugin>(c.connected);
    if (c.plugin_error) plugin->answer(std::unexpected(CommError::plugin(*c.plugin_error)));
    if (c.has_plugin) manager.set_active(plugin);

    const auto sent = manager.send(reply("hello"));

    if (c.expected_error) {
      ASSERT_FALSE(sent.has_value());
      EXPECT_EQ(sent.error().message(), *c.expected_error);
    } else {
      EXPECT_TRUE(sent.has_value());
    }
    ASSERT_EQ(plugin->sent().size(), c.delivered);
    if (c.delivered > 0) {
      EXPECT_EQ(plugin->sent().front(), reply("hello"));
    }
  }
}

TEST(CommManagerTest, ReplacingOrClearingTheActivePluginRedirectsLaterSends) {
  CommManager manager;
  auto first = std::make_shared<test::FakeCommPlugin>();
  auto second = std::make_shared<test::FakeCommPlugin>();
  manager.set_active(first);
  ASSERT_TRUE(manager.send(reply("one")).has_value());
  manager.set_active(second);
  ASSERT_TRUE(manager.send(reply("two")).has_value());
  manager.set_active(nullptr);
  const auto third = manager.send(reply("three"));

  ASSERT_EQ(first->sent().size(), 1u);
  EXPECT_EQ(first->sent()[0].content, "one");
  ASSERT_EQ(second->sent().size(), 1u);
  EXPECT_EQ(second->sent()[0].content, "two");
  ASSERT_FALSE(third.has_value());
  EXPECT_EQ(third.error().kind(), CommError::Kind::NoActivePlugin);
}

// A plugin that gives up its slot from inside its own send (a fatal transport error) must not hang the send.
TEST(CommManagerTest, APluginMayChangeTheActiveSlotWhileSending) {
  CommManager manager;
  auto plugin = std::make_shared<test::FakeCommPlugin>();
  plugin->on_send([&manager] { manager.set_active(nullptr); });
  manager.set_active(plugin);

  auto sending = std::async(std::launch::async, [&] { return manager.send(reply("last words")); });
  ASSERT_EQ(sending.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "send deadlocked on the slot";
  EXPECT_TRUE(sending.get().has_value());
  EXPECT_EQ(manager.active(), nullptr);
}

}  // namespace
}  // namespace vexo::comm

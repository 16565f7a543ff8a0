/*
 * Exercises a manager that keeps plugins by name and passes connects, sends and the message
 * handler to the one that is active. The tests register fake plugins, choose one by name, and
 * compare the manager's results with what the fakes recorded. A plugin has to be registered before
 * it can be made active, and without an active one both connect and send answer with an error. The
 * handler belongs to the manager and is handed to a plugin when it becomes active, so it survives
 * a switch.
 */
#include "comm/comm_manager.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>

#include "common/log.hpp"
#include "support/fake_comm_plugin.hpp"

namespace vexo::comm {
namespace {

// Only the content varies, so two calls with the same text give equal messages. The send test
// relies on this to compare what arrived.
CommMessage reply(std::string content) {
  return CommMessage{.id = "id-1",
                     .from = "",
                     .to = "",
                     .topic = "chat",
                     .conversation_id = "conv-1",
                     .content = std::move(content),
                     .kind = CommMessageType::Message,
                     .metadata = {}};
}

// The counter is captured as a shared pointer, so it lives as long as the handler does. Handlers
// are compared by pointer below: two made from the same counter are still different.
MessageHandler counting_handler(std::shared_ptr<int> calls) {
  return std::make_shared<const std::function<void(CommMessage)>>([calls](CommMessage) { ++*calls; });
}

TEST(CommManagerTest, SendAnswersForTheActivePluginState) {
  struct Case {
    const char* name;
    // The plugin is registered in each row; false means only that it is never made active.
    bool has_plugin;
    bool connected;
    std::optional<std::string> plugin_error;  // the plugin's own answer
    std::optional<std::string> expected_error;
    // How many messages reach the plugin. A refusal by the plugin itself still counts 1, because
    // the manager had already handed the message over.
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
    if (c.plugin_error) plugin->answer(std::unexpected(CommError::other(*c.plugin_error)));
    manager.register_plugin(plugin);
    if (c.has_plugin) {
      ASSERT_TRUE(manager.set_active("fake").has_value());
    }

    const auto sent = manager.send(reply("hello"));

    if (c.expected_error) {
      // Asserted before the error is read, since an expected that holds a value has no error to
      // look at.
      ASSERT_FALSE(sent.has_value());
      EXPECT_EQ(sent.error().message(), *c.expected_error);
    } else {
      EXPECT_TRUE(sent.has_value());
    }
    ASSERT_EQ(plugin->sent().size(), c.delivered);
    if (c.delivered > 0) {
      EXPECT_EQ(plugin->sent().front(), reply("hello"));
    }
    // In the first row the fake reports itself connected, yet the manager must say false because
    // no plugin is active.
    EXPECT_EQ(manager.is_connected(), c.has_plugin && c.connected);
  }
}

TEST(CommManagerTest, ErrorTexts) {
  EXPECT_EQ(CommError::plugin_not_found("Corvanet").message(), "plugin not found: Corvanet");
  EXPECT_EQ(CommError::other("dial: refused").message(), "dial: refused");
  EXPECT_EQ(CommError::not_connected().message(), "not connected");
  EXPECT_EQ(CommError::no_active_plugin().message(), "no active plugin");
}

TEST(CommManagerTest, AnUnknownNameLeavesTheActivePluginAndHandlerAsTheyWere) {
  CommManager manager;
  auto first = std::make_shared<test::FakeCommPlugin>(true, "first");
  manager.register_plugin(first);
  ASSERT_TRUE(manager.set_active("first").has_value());
  // The name is looked up before the current plugin is touched, so the refusal leaves the first
  // one active and its disconnect count at 0.
  const auto refused = manager.set_active("second");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "plugin not found: second");
  EXPECT_EQ(manager.active(), first);
  EXPECT_EQ(first->disconnects(), 0);
}

TEST(CommManagerTest, SwitchingDisconnectsOnlyADifferentPluginAndHandsTheHandlerOver) {
  // Created before any switch so that the log lines counted at the end are all captured.
  common::log::Capture log;
  CommManager manager;
  auto calls = std::make_shared<int>(0);
  const MessageHandler handler = counting_handler(calls);
  auto first = std::make_shared<test::FakeCommPlugin>(true, "first");
  auto second = std::make_shared<test::FakeCommPlugin>(true, "second");
  // Prepares the failure for the last switch, when the second plugin is the one being left.
  second->answer_disconnect(std::unexpected(CommError::other("socket gone")));
  manager.register_plugin(first);
  manager.register_plugin(second);
  manager.set_message_handler(handler);  // stored only: nothing is active yet
  EXPECT_EQ(first->handler(), nullptr);

  ASSERT_TRUE(manager.set_active("first").has_value());
  EXPECT_EQ(first->handler(), handler);
  ASSERT_TRUE(manager.set_active("first").has_value());  // the same one again: no disconnect
  EXPECT_EQ(first->disconnects(), 0);

  ASSERT_TRUE(manager.set_active("second").has_value());
  EXPECT_EQ(first->disconnects(), 1);
  EXPECT_EQ(second->handler(), handler);
  ASSERT_TRUE(manager.set_active("first").has_value());  // a failed disconnect is logged, the switch goes on
  EXPECT_EQ(manager.active(), first);

  const auto later = counting_handler(calls);
  manager.set_message_handler(later);  // given to the active plugin at once
  EXPECT_EQ(first->handler(), later);
  // The plugin that is no longer active keeps the handler it was given earlier; a new one goes to
  // the active plugin alone.
  EXPECT_EQ(second->handler(), handler);

  std::size_t set_lines = 0;
  bool warned = false;
  for (const auto& record : log.records()) {
    if (record.message == "active comm plugin set") ++set_lines;
    if (record.message == "failed to disconnect plugin") warned = true;
  }
  // Four calls to set_active succeed: first, first again, second, first. Selecting the same plugin
  // again also logs a line, though it does not disconnect anything.
  EXPECT_EQ(set_lines, 4u);
  EXPECT_TRUE(warned);
}

TEST(CommManagerTest, ConnectGoesToTheActivePluginWithItsConfiguration) {
  CommManager manager;
  // With no plugin active, connect reports that at once and the given settings go nowhere.
  const auto none = manager.connect({{"gateway", "ws://127.0.0.1:1"}});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "no active plugin");

  auto plugin = std::make_shared<test::FakeCommPlugin>(false);
  plugin->answer_connect(std::unexpected(CommError::other("auth timeout")));
  manager.register_plugin(plugin);
  ASSERT_TRUE(manager.set_active("fake").has_value());
  const auto failed = manager.connect({{"bot_id", "b"}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "auth timeout");
  EXPECT_EQ(manager.active(), plugin);  // stays active after a failed connect
  ASSERT_EQ(plugin->connects().size(), 1u);
  // The configuration arrives exactly as given, and the earlier connect without an active plugin
  // left no trace in the fake.
  EXPECT_EQ(plugin->connects()[0], (CommConfig{{"bot_id", "b"}}));
}

// Both fakes are built without a name and so share the default "fake". The lookup returns the
// later one, and an unknown name gives null.
TEST(CommManagerTest, ALaterRegistrationOfTheSameNameReplacesTheEarlierPlugin) {
  CommManager manager;
  auto first = std::make_shared<test::FakeCommPlugin>();
  auto second = std::make_shared<test::FakeCommPlugin>();
  manager.register_plugin(first);
  manager.register_plugin(second);
  EXPECT_EQ(manager.plugin("fake"), second);
  EXPECT_EQ(manager.plugin("other"), nullptr);
}

// A plugin that switches the active plugin from inside its own send (a fatal transport error) must not hang.
TEST(CommManagerTest, APluginMaySwitchTheActivePluginWhileSending) {
  CommManager manager;
  auto plugin = std::make_shared<test::FakeCommPlugin>(true, "first");
  auto other = std::make_shared<test::FakeCommPlugin>(true, "second");
  // Runs inside the plugin's send, so set_active is entered while the manager's own send is still
  // on the stack. A lock held by the manager across that call would block here.
  plugin->on_send([&manager] { (void)manager.set_active("second"); });
  manager.register_plugin(plugin);
  manager.register_plugin(other);
  ASSERT_TRUE(manager.set_active("first").has_value());

  // The async policy forces a separate thread. A deferred call would not start, and the timed wait
  // below would never report ready.
  auto sending = std::async(std::launch::async, [&] { return manager.send(reply("last words")); });
  ASSERT_EQ(sending.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "send deadlocked";
  // The send reports the result of the plugin it started with, even though another plugin is
  // active by the time it returns.
  EXPECT_TRUE(sending.get().has_value());
  EXPECT_EQ(manager.active(), other);
}

}  // namespace
}  // namespace vexo::comm

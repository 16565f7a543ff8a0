/*
 * Runs LoopTool against an in-memory plugin and checks both sides of it: the text returned for
 * each input, and the calls and messages that reach the plugin. The tool and the test share one
 * DirectoryPlugin, whose connected flag and send_outcome the test sets to steer the tool.
 * Directory and topic calls are logged in calls and outgoing messages in sent, both in order of
 * arrival, so the inputs of a test cannot be reordered without changing its expectations.
 */
#include "tools/loop_tool/loop_tool.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

namespace vexo::tools::loop_tool {
namespace {

using Json = nlohmann::json;

// A plugin with a small directory that records every call it gets.
class DirectoryPlugin final : public comm::CommPlugin {
 public:
  // Name and version turn up again in the tool's status text, "Comm plugin: loopback v1.0.0".
  std::string_view name() const override { return "loopback"; }
  std::string_view version() const override { return "1.0.0"; }
  comm::CommResult<void> connect(comm::CommConfig) override {
    connected = true;
    return {};
  }
  comm::CommResult<void> disconnect() override {
    connected = false;
    return {};
  }
  bool is_connected() const override { return connected; }
  // Records the message before answering, so one that send_outcome refuses is kept in sent as
  // well.
  comm::CommResult<void> send(comm::CommMessage message) override {
    std::lock_guard lock(mutex);
    sent.push_back(std::move(message));
    return send_outcome;
  }
  comm::CommResult<void> subscribe(std::string_view topic) override { return note("subscribe " + std::string(topic)); }
  comm::CommResult<void> unsubscribe(std::string_view topic) override {
    return note("unsubscribe " + std::string(topic));
  }
  comm::CommResult<void> register_agent(std::string_view, const std::vector<std::string>&) override { return {}; }
  comm::CommResult<void> deregister_agent() override { return {}; }
  void set_message_handler(comm::MessageHandler) override {}
  comm::CommResult<std::vector<comm::api::LoopChannelInfo>> list_channels() override {
    (void)note("list_channels");
    return std::vector<comm::api::LoopChannelInfo>{{"ch-1", "general", "loop-1", "Team"}};
  }
  // Logs the call and then fails, which lets the test see how a plugin error is put into the
  // tool's answer.
  comm::CommResult<std::vector<comm::api::LoopInfo>> list_loops() override {
    (void)note("list_loops");
    return std::unexpected(comm::CommError::other("not supported"));
  }
  // Echoes the requested id. The empty optional must be left out of the JSON and not appear as
  // null.
  comm::CommResult<comm::api::LoopInfo> get_loop(std::string_view id) override {
    (void)note("get_loop " + std::string(id));
    return comm::api::LoopInfo{std::string(id), "Team", std::nullopt};
  }
  comm::CommResult<std::vector<comm::api::ChannelMessage>> channel_messages(std::string_view id,
                                                                            std::int64_t limit) override {
    (void)note("channel_messages " + std::string(id) + " " + std::to_string(limit));
    // One message without a role and one with it, to show that the key is written just when there
    // is a value.
    return std::vector<comm::api::ChannelMessage>{{"m1", "bot-a", "hi", "2026-12-17T10:00:00Z", std::nullopt},
                                                  {"m2", "bot-b", "yo", "2026-12-17T10:01:00Z", "owner"}};
  }
  comm::CommResult<std::vector<comm::api::ChannelMemberInfo>> channel_members(std::string_view id) override {
    (void)note("channel_members " + std::string(id));
    // An empty list has to come out as "[]", a success and not an error.
    return std::vector<comm::api::ChannelMemberInfo>{};
  }

  // Returns success, so subscribe and unsubscribe can pass its result straight on; the directory
  // methods discard it and return their own data.
  comm::CommResult<void> note(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
    return {};
  }

  // Guards sent and calls while methods append to them. The tests read both without it, after
  // their calls have returned.
  std::mutex mutex;
  bool connected = false;
  // Default-constructed it means success; a test assigns an error to make sends fail.
  comm::CommResult<void> send_outcome;
  std::vector<comm::CommMessage> sent;
  std::vector<std::string> calls;
};

TEST(LoopToolTest, EveryRowOfTheTableOfflineFirstThenConnected) {
  auto plugin = std::make_shared<DirectoryPlugin>();
  const LoopTool tool(plugin);
  const auto call = [&](const Json& input) { return tool.execute({}, input, {}); };
  const ToolResult offline = ToolResult::error("Not connected to Corvanet. The comm plugin is not active.");
  // Offline, the misspelt "Group" gets the same answer as "group", so the connection is checked
  // before the resource name. Once connected, the first row below gets the other error.
  EXPECT_EQ(call({{"resource", "group"}, {"action", "list"}}), offline);
  EXPECT_EQ(call({{"resource", "Group"}, {"action", "list"}}), offline);
  // No resource can be inferred from "list", which several resources have, and this is reported
  // even while offline.
  EXPECT_EQ(call({{"action", "list"}}),
            ToolResult::error("Resource is required. Available: dm, channel, group, topic"));
  // A missing action is a parse failure and comes before the connection check too.
  EXPECT_EQ(call({{"resource", "dm"}}), ToolResult::error("Failed to parse input: missing field `action`"));
  // None of the refused inputs may have reached the plugin.
  EXPECT_TRUE(plugin->calls.empty());

  plugin->connected = true;
  // Rows without a resource show it being inferred from the action: send means dm, messages and
  // members mean channel, subscribe and unsubscribe mean topic. A value of the wrong type, like 7
  // for "to", counts as missing, and so does an empty text or topic. For topics, list and status
  // give the same answer.
  const std::vector<std::pair<Json, ToolResult>> rows = {
      {{{"resource", "Group"}, {"action", "list"}},
       ToolResult::error("Resource Group not available. Available: dm, channel, group, topic")},
      // dm
      {{{"action", "send"}}, ToolResult::error("to (recipient ID) is required for dm send")},
      {{{"action", "send"}, {"to", 7}, {"text", "x"}}, ToolResult::error("to (recipient ID) is required for dm send")},
      {{{"action", "send"}, {"to", "agent-1"}, {"text", ""}}, ToolResult::error("text is required for dm send")},
      {{{"action", "send"}, {"to", "agent-1"}, {"text", "Hi"}}, ToolResult::ok("DM sent to agent-1")},
      {{{"resource", "dm"}, {"action", "list"}}, ToolResult::error("Unknown dm action: list. Available: send")},
      // channel
      {{{"resource", "channel"}, {"action", "send"}, {"text", "x"}},
       ToolResult::error("channel_id is required for channel send")},
      {{{"resource", "channel"}, {"action", "send"}, {"channel_id", "ch-1"}},
       ToolResult::error("text is required for channel send")},
      {{{"resource", "channel"}, {"action", "send"}, {"channel_id", "ch-1"}, {"text", "Update"}},
       ToolResult::ok("Message sent to channel ch-1")},
      {{{"action", "messages"}}, ToolResult::error("channel_id is required for channel messages")},
      {{{"action", "messages"}, {"channel_id", "ch-1"}, {"limit", 10}},
       ToolResult::ok("[\n  {\n    \"id\": \"m1\",\n    \"from\": \"bot-a\",\n    \"content\": \"hi\",\n    "
                      "\"created_at\": \"2026-12-17T10:00:00Z\"\n  },\n  {\n    \"id\": \"m2\",\n    \"from\": "
                      "\"bot-b\",\n    \"content\": \"yo\",\n    \"created_at\": \"2026-12-17T10:01:00Z\",\n    "
                      "\"role\": \"owner\"\n  }\n]")},
      {{{"action", "members"}}, ToolResult::error("channel_id is required for channel members")},
      {{{"action", "members"}, {"channel_id", "ch-1"}}, ToolResult::ok("[]")},
      {{{"resource", "channel"}, {"action", "list"}},
       ToolResult::ok("[\n  {\n    \"channel_id\": \"ch-1\",\n    \"channel_name\": \"general\",\n    \"loop_id\": "
                      "\"loop-1\",\n    \"loop_name\": \"Team\"\n  }\n]")},
      {{{"resource", "channel"}, {"action", "get"}},
       ToolResult::error("Unknown channel action: get. Available: send, messages, members, list")},
      // group
      {{{"resource", "group"}, {"action", "list"}}, ToolResult::error("Failed to list loops: not supported")},
      {{{"resource", "group"}, {"action", "get"}}, ToolResult::error("loop_id is required for group get")},
      {{{"resource", "group"}, {"action", "get"}, {"loop_id", "loop-1"}},
       ToolResult::ok("{\n  \"id\": \"loop-1\",\n  \"name\": \"Team\"\n}")},
      {{{"resource", "group"}, {"action", "members"}}, ToolResult::error("loop_id is required for group members")},
      {{{"resource", "group"}, {"action", "members"}, {"loop_id", "loop-1"}}, ToolResult::ok("[]")},
      {{{"resource", "group"}, {"action", "send"}},
       ToolResult::error("Unknown group action: send. Available: list, get, members")},
      // topic
      {{{"action", "subscribe"}}, ToolResult::error("topic is required for subscribe")},
      {{{"action", "subscribe"}, {"topic", "calendar.changed"}},
       ToolResult::ok("Subscribed to topic: calendar.changed")},
      {{{"action", "unsubscribe"}, {"topic", ""}}, ToolResult::error("topic is required for unsubscribe")},
      {{{"action", "unsubscribe"}, {"topic", "x"}}, ToolResult::ok("Unsubscribed from topic: x")},
      {{{"resource", "topic"}, {"action", "status"}}, ToolResult::ok("Comm plugin: loopback v1.0.0\nConnected: true")},
      {{{"resource", "topic"}, {"action", "list"}}, ToolResult::ok("Comm plugin: loopback v1.0.0\nConnected: true")},
      {{{"resource", "topic"}, {"action", "publish"}},
       ToolResult::error("Unknown topic action: publish. Available: subscribe, unsubscribe, list, status")},
  };
  for (const auto& [input, expected] : rows) EXPECT_EQ(call(input), expected) << input;
  // Rows refused for a missing field or unknown action leave no entry. Sends are kept in sent
  // instead, and the status rows use methods that log nothing. Members of a group go through
  // channel_members with the loop id, hence "channel_members loop-1".
  EXPECT_EQ(plugin->calls,
            (std::vector<std::string>{"channel_messages ch-1 10", "channel_members ch-1", "list_channels", "list_loops",
                                      "get_loop loop-1", "channel_members loop-1", "subscribe calendar.changed",
                                      "unsubscribe x"}));
}

TEST(LoopToolTest, SendsFillTheMessageByKindAndALimitOutsideTheRuleIsFifty) {
  auto plugin = std::make_shared<DirectoryPlugin>();
  plugin->connected = true;
  const LoopTool tool(plugin);
  const auto call = [&](const Json& input) { return tool.execute({}, input, {}); };
  EXPECT_FALSE(call({{"resource", "dm"}, {"action", "send"}, {"to", "agent-1"}, {"text", "Hi"}}).is_error);
  // The same message again, so that the two ids can be compared: equal content must still get a
  // new id.
  EXPECT_FALSE(call({{"resource", "dm"}, {"action", "send"}, {"to", "agent-1"}, {"text", "Hi"}}).is_error);
  EXPECT_FALSE(call({{"action", "send"}, {"resource", "channel"}, {"channel_id", "ch-9"}, {"text", "Up"}}).is_error);
  // Has to stop the test on a mismatch, since the lines below index into sent.
  ASSERT_EQ(plugin->sent.size(), 3u);
  const auto& dm = plugin->sent[0];
  EXPECT_EQ(dm.id.size(), 36u);
  EXPECT_NE(dm.id, plugin->sent[1].id);
  EXPECT_EQ(dm.kind, comm::CommMessageType::Message);
  EXPECT_EQ(dm.to, "agent-1");
  // A direct message carries its recipient in "to" and leaves the sender and the channel fields
  // empty for the plugin to see.
  EXPECT_TRUE(dm.from.empty() && dm.topic.empty() && dm.conversation_id.empty() && dm.metadata.empty());
  const auto& channel = plugin->sent[2];
  EXPECT_EQ(channel.kind, comm::CommMessageType::LoopChannel);
  // The channel id goes into both topic and conversation_id, while "to" stays empty.
  EXPECT_EQ(channel.topic, "ch-9");
  EXPECT_EQ(channel.conversation_id, "ch-9");
  EXPECT_TRUE(channel.to.empty());

  // Drops earlier entries so that the comparison below sees the limit calls alone.
  plugin->calls.clear();
  // 10.0 is stored as a floating-point number, so it falls back to 50 just like 2.5, although its
  // value is whole. Null, a string and -3 do the same, while 0 is a valid limit and is passed on
  // as 0.
  for (const Json& limit : {Json(-3), Json(2.5), Json("10"), Json(10.0), Json(nullptr), Json(0), Json(7)}) {
    (void)call({{"action", "messages"}, {"channel_id", "c"}, {"limit", limit}});
  }
  EXPECT_EQ(plugin->calls,
            (std::vector<std::string>{"channel_messages c 50", "channel_messages c 50", "channel_messages c 50",
                                      "channel_messages c 50", "channel_messages c 50", "channel_messages c 0",
                                      "channel_messages c 7"}));
  // The plugin still says it is connected, so the tool's own check passes and the failure comes
  // from send itself. Its text is appended to the tool's prefix, giving "Failed to send DM: not
  // connected".
  plugin->send_outcome = std::unexpected(comm::CommError::not_connected());
  EXPECT_EQ(call({{"action", "send"}, {"to", "a"}, {"text", "b"}}),
            ToolResult::error("Failed to send DM: not connected"));
}

}  // namespace
}  // namespace vexo::tools::loop_tool

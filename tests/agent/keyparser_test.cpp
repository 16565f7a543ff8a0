/*
 * Checks how a colon-separated session key is split into its fields, and how a cloud session key
 * is put together. A table pairs each key with a complete expected record and compares the two as
 * a whole, so a field that is filled by mistake fails as surely as one that is missing. A second
 * test builds a key from two parts and feeds it back to the parser.
 */
#include "agent/keyparser.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vexo::agent::keyparser {
namespace {

// Only the fields a case names are set; everything else must stay empty or false.
SessionKeyInfo key_info(std::string raw) {
  SessionKeyInfo info;
  info.raw = std::move(raw);
  return info;
}

TEST(ParseSessionKey, ReadsEveryKeyShape) {
  std::vector<SessionKeyInfo> cases;
  // The returned reference points into the vector and may dangle after the next add, so each case
  // keeps it in a block of its own.
  auto add = [&cases](std::string raw) -> SessionKeyInfo& { return cases.emplace_back(key_info(std::move(raw))); };

  add("");
  {
    auto& c = add("web:dm:u1");
    c.channel = "web", c.chat_type = "dm", c.chat_id = "u1";
  }
  {
    // The id after the marker replaces the chat id, 42 instead of g1, and the text before the
    // marker becomes parent_key. As nothing follows that id, rest keeps the marker itself.
    auto& c = add("telegram:group:g1:topic:42");
    c.channel = "telegram", c.chat_type = "group", c.chat_id = "42", c.parent_key = "telegram:group:g1";
    c.rest = "topic:42", c.is_topic = true;
  }
  {
    // Here parts do follow the marker's id, so rest holds only those.
    auto& c = add("slack:channel:c1:thread:t1:x:y");
    c.channel = "slack", c.chat_type = "channel", c.chat_id = "t1", c.parent_key = "slack:channel:c1";
    c.rest = "x:y", c.is_thread = true;
  }
  {
    auto& c = add("x:topic:5");
    c.channel = "x", c.chat_id = "5", c.parent_key = "x", c.is_topic = true;
  }
  {
    auto& c = add("x:thread:5:more:parts");
    c.channel = "x", c.chat_id = "5", c.parent_key = "x", c.rest = "more:parts", c.is_thread = true;
  }
  {
    // With nothing before the marker, channel and parent_key stay empty.
    auto& c = add("topic:5");
    c.chat_id = "5", c.is_topic = true;
  }
  // A marker word with no id part after it is no hit, and not even the channel is filled.
  add("web:topic");
  {
    auto& c = add("a:b:thread:t:topic:p");  // the first marker wins, later ones are not looked at
    c.channel = "a", c.chat_id = "t", c.parent_key = "a:b", c.rest = "topic:p", c.is_thread = true;
  }
  {
    auto& c = add("web:dm:u1:topic:");  // an empty topic id still counts as a marker hit
    c.channel = "web", c.chat_type = "dm", c.chat_id = "", c.parent_key = "web:dm:u1", c.rest = "topic:";
    c.is_topic = true;
  }
  {
    auto& c = add("a::b");
    c.channel = "a";
  }
  {
    // The part after the role id is both the channel and the start of rest.
    auto& c = add("role:r1:web");
    c.role_id = "r1", c.channel = "web", c.rest = "web";
  }
  {
    auto& c = add("role:r1");
    c.role_id = "r1";
  }
  {
    // Markers are not looked for behind a role prefix: thread:9 stays in rest and is_thread stays
    // false.
    auto& c = add("role:r1:web:thread:9");
    c.role_id = "r1", c.channel = "web", c.rest = "web:thread:9";
  }
  {
    auto& c = add("agent:a1");
    c.agent_id = "a1";
  }
  {
    auto& c = add("agent:a1:p:q");
    c.agent_id = "a1", c.rest = "p:q";
  }
  // Without an id this gives nothing but raw, whereas a bare "subagent" still sets its flag.
  add("agent");
  {
    auto& c = add("subagent");
    c.is_subagent = true;
  }
  {
    auto& c = add("subagent:parent:topic:7");
    c.is_subagent = true, c.rest = "parent:topic:7";
  }
  {
    auto& c = add("acp:x:y");
    c.is_acp = true, c.rest = "x:y";
  }
  // Prefixes are case-sensitive, so is_acp stays false.
  add("ACP:x");
  {
    // Three parts give a channel, but unlike "web:dm:u1" no chat type or id.
    auto& c = add("a:b:c");
    c.channel = "a";
  }
  add("cron-7");
  add("mcp-abc");
  {
    auto& c = add("corvanet:chat:c9");
    c.channel = "corvanet";
  }

  for (const auto& expected : cases) {
    const auto got = parse_session_key(expected.raw);
    EXPECT_EQ(got, expected) << "key '" << expected.raw << "': channel=" << got.channel
                             << " chat_type=" << got.chat_type << " chat_id=" << got.chat_id
                             << " agent_id=" << got.agent_id << " parent_key=" << got.parent_key << " rest=" << got.rest
                             << " role_id=" << got.role_id << " flags=" << got.is_subagent << got.is_acp
                             << got.is_thread << got.is_topic;
  }
}

// An empty part yields an empty key, not one with a gap such as "corvanet::c9".
TEST(CloudSessionKey, NeedsBothParts) {
  EXPECT_EQ(cloud_session_key("chat", "c9"), "corvanet:chat:c9");
  EXPECT_EQ(cloud_session_key("", "c9"), "");
  EXPECT_EQ(cloud_session_key("chat", ""), "");
  EXPECT_EQ(parse_session_key(cloud_session_key("chat", "c9")).channel, "corvanet");
}

}  // namespace
}  // namespace vexo::agent::keyparser

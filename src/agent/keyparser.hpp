#pragma once
// Reading a session key: the colon-separated segments tell where a conversation comes from (channel, chat
// kind and id, topic or thread) or who owns it (agent, sub-agent, role). Callers that run without a channel
// take it from here.
#include <string>
#include <string_view>

namespace vexo::agent::keyparser {

// What a session key says; texts are empty and flags false unless the key fills them.
struct SessionKeyInfo {
  std::string raw;         // the whole key
  std::string channel;     // first segment of a general key; third of a role key
  std::string chat_type;   // "dm", "group" or "channel"
  std::string chat_id;     // the chat's id, or the topic or thread id after a marker
  std::string agent_id;    // of an "agent:..." key
  std::string parent_key;  // the segments before the first "topic"/"thread" marker
  std::string rest;        // the remaining segments
  std::string role_id;     // of a "role:..." key
  bool is_subagent = false;
  bool is_acp = false;
  bool is_thread = false;
  bool is_topic = false;
  bool operator==(const SessionKeyInfo&) const = default;
};

// Parses a key; never fails (a key it does not understand gives just raw).
SessionKeyInfo parse_session_key(std::string_view key);
// The key of a conversation that arrives from the cloud: "corvanet:" + topic + ":" + id, or "" when either is
// empty.
std::string cloud_session_key(std::string_view topic, std::string_view id);

}  // namespace vexo::agent::keyparser

#pragma once
// The conversations the gateway has joined for this bot, filled from JOIN_OK answers and read by send to
// route a message addressed to an agent slug or a peer.
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "comm/corvanet/payloads.hpp"

namespace vexo::comm::corvanet {

struct JoinedStream {
  std::string stream;
  std::string conversation_id;
};
struct JoinedChannel {
  std::string channel_id, channel_name, loop_id, conversation_id;
};
struct JoinedDm {
  std::string peer_id, peer_type, loop_id, conversation_id;
};
struct JoinedAgentSpace {
  std::string agent_id, agent_slug, loop_id, conversation_id;
};
using JoinedConversation = std::variant<JoinedStream, JoinedChannel, JoinedDm, JoinedAgentSpace>;

// What a JOIN_OK names: an agent space, else a peer, else a channel, else a stream.
JoinedConversation joined_from(const JoinResultPayload& result);
// The dev-log description after "← JOIN_OK " (agent, else channel, else peer, else stream).
std::string join_ok_line(const JoinResultPayload& result);

struct ChannelInfo {
  std::string channel_id, channel_name, loop_id;
};
struct DmInfo {
  std::string peer_id, peer_type, loop_id;
};
struct AgentSpaceInfo {
  std::string agent_id, agent_slug, loop_id;
};

struct ConversationRegistry {
  std::vector<std::string> pending_joins;  // "<bot id>:<topic>", one per JOIN sent
  std::unordered_map<std::string, std::string> stream_conversations;
  std::unordered_map<std::string, std::string> channel_conversations;
  std::unordered_map<std::string, std::string> conversation_channels;
  std::unordered_map<std::string, ChannelInfo> channels;
  std::unordered_map<std::string, DmInfo> dm_conversations;
  std::unordered_map<std::string, std::string> dm_peers;
  std::unordered_map<std::string, AgentSpaceInfo> agent_space_conversations;
  std::unordered_map<std::string, std::string> agent_space_slugs;
  std::unordered_map<std::string, std::string> agent_space_agents;

  // Records one joined conversation; a stream takes back the most recent pending join.
  void apply(const JoinedConversation& joined);
};

}  // namespace vexo::comm::corvanet

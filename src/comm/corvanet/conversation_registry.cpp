/*
 * Classifies the gateway's join answers and files them in lookup tables. joined_from picks one
 * variant alternative from the fields that are filled in, and apply writes that alternative into
 * the maps that belong to it. The registry has no lock of its own, so whoever shares it between
 * threads must guard both apply and the lookups.
 */
#include "comm/corvanet/conversation_registry.hpp"

#include "comm/dev_log.hpp"

namespace vexo::comm::corvanet {

JoinedConversation joined_from(const JoinResultPayload& r) {
  // The order matters when several ids are filled in: an answer with both an agent id and a
  // channel id counts as an agent space.
  if (!r.agent_id.empty()) return JoinedAgentSpace{r.agent_id, r.agent_slug, r.loop_id, r.conversation_id};
  if (!r.peer_id.empty()) return JoinedDm{r.peer_id, r.peer_type, r.loop_id, r.conversation_id};
  if (!r.channel_id.empty()) return JoinedChannel{r.channel_id, r.channel_name, r.loop_id, r.conversation_id};
  // The stream's name is left empty because none of the ids tells it; apply then takes the key
  // from pending_joins.
  return JoinedStream{"", r.conversation_id};
}

std::string join_ok_line(const JoinResultPayload& r) {
  const std::string conv = " conv=" + devlog::short_id(r.conversation_id);
  if (!r.agent_id.empty()) return "← JOIN_OK agent_space agent=" + r.agent_slug + conv;
  if (!r.channel_id.empty()) {
    return "← JOIN_OK channel=" + r.channel_name + conv + " loop=" + devlog::short_id(r.loop_id);
  }
  if (!r.peer_id.empty()) return "← JOIN_OK dm peer=" + r.peer_id + conv;
  return "← JOIN_OK stream" + conv;
}

void ConversationRegistry::apply(const JoinedConversation& joined) {
  if (const auto* stream = std::get_if<JoinedStream>(&joined)) {
    std::string key = stream->stream;
    if (key.empty()) {
      // Without a waiting join there is no key to file the conversation under, so the answer is
      // ignored.
      if (pending_joins.empty()) return;
      key = std::move(pending_joins.back());
      pending_joins.pop_back();
      if (key.empty()) return;
    }
    stream_conversations[key] = stream->conversation_id;
  } else if (const auto* channel = std::get_if<JoinedChannel>(&joined)) {
    // Kept in both directions. Joining the channel again under a new conversation replaces this
    // entry, while the reverse entry of the old conversation stays.
    channel_conversations[channel->channel_id] = channel->conversation_id;
    conversation_channels[channel->conversation_id] = channel->channel_id;
    channels[channel->channel_id] = {channel->channel_id, channel->channel_name, channel->loop_id};
  } else if (const auto* dm = std::get_if<JoinedDm>(&joined)) {
    dm_conversations[dm->conversation_id] = {dm->peer_id, dm->peer_type, dm->loop_id};
    // Lets send find the conversation when a message names only the peer.
    dm_peers[dm->peer_id] = dm->conversation_id;
  } else if (const auto* space = std::get_if<JoinedAgentSpace>(&joined)) {
    agent_space_conversations[space->conversation_id] = {space->agent_id, space->agent_slug, space->loop_id};
    // Three tables for one space: by conversation, by slug and by agent id. The slug table is the
    // one send looks recipients up in.
    agent_space_slugs[space->agent_slug] = space->conversation_id;
    agent_space_agents[space->agent_id] = space->conversation_id;
  }
}

}  // namespace vexo::comm::corvanet

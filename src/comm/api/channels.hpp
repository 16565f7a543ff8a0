#pragma once
// Channels of the bot's loops: the list, a channel's messages and its members, as the cloud sends them and as
// the comms layer hands them on.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "comm/api/record_io.hpp"

namespace vexo::comm::api {

struct LoopChannel {
  std::string channel_id;
  std::string channel_name;
  std::string loop_id;
  std::string loop_name;
  std::string conversation_id;
};
struct LoopChannelsResponse {
  std::vector<LoopChannel> channels;
};
struct LoopChannelInfo {
  std::string channel_id;
  std::string channel_name;
  std::string loop_id;
  std::string loop_name;
  bool operator==(const LoopChannelInfo&) const = default;
};

// A message as the cloud sends it: its payload is JSON text of its own, read leniently.
struct ChannelMessageRaw {
  std::string msg_id;
  std::string sender_id;
  std::string payload;
  std::string created_at;
  std::string stream;
  std::int64_t seq = 0;
};
struct ChannelMessagesResponse {
  std::vector<ChannelMessageRaw> messages;
};
struct ChannelMessage {
  std::string id;
  std::string from;
  std::string content;
  std::string created_at;
  std::optional<std::string> role;
  bool operator==(const ChannelMessage&) const = default;
};

struct ChannelMember {
  std::string bot_id;
  std::string role;
  bool is_online = false;
  std::string bot_name;
  std::string bot_slug;
};
struct ChannelMembersResponse {
  std::vector<ChannelMember> members;
};
struct ChannelMemberInfo {
  std::string bot_id;
  std::string bot_name;
  std::optional<std::string> role;
  bool is_online = false;
  bool operator==(const ChannelMemberInfo&) const = default;
};

const jr::Reader<LoopChannelsResponse>& loop_channels_response_reader();
const jr::Reader<ChannelMessagesResponse>& channel_messages_response_reader();
const jr::Reader<ChannelMembersResponse>& channel_members_response_reader();

LoopChannelInfo to_info(const LoopChannel& channel);
// The payload's content text and non-empty metadata role; a payload that is no such JSON object leaves the
// content empty and the role absent, and the message keeps its place.
ChannelMessage to_message(const ChannelMessageRaw& raw);
ChannelMemberInfo to_info(const ChannelMember& member);

// "id", "from", "content", "created_at", then "role" when present.
OrderedJson to_json(const ChannelMessage& message);
// "bot_id", "bot_name", "role" when present, "is_online".
OrderedJson to_json(const ChannelMemberInfo& member);

}  // namespace vexo::comm::api

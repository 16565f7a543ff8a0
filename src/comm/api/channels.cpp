/*
 * Decodes the cloud's channel lists, messages and members, then reshapes them into the records
 * handed on and into JSON. An answer first passes through a response reader; to_info and
 * to_message turn its rows into outgoing records, which the to_json overloads write. A message is
 * decoded in two stages, because its payload arrives as a string holding JSON text of its own. The
 * readers are function-local statics, built on first use and shared by later calls.
 */
#include "comm/api/channels.hpp"

namespace vexo::comm::api {

namespace {

struct ChannelContent {
  std::string text;
};
struct ChannelMetadata {
  std::string role;
};
struct ChannelPayload {
  ChannelContent content;
  ChannelMetadata metadata;
};

// The inner readers come first because the outer one is built from them. Every field here has a
// default, so a payload of {} still decodes, to an empty text and an empty role.
const jr::Reader<ChannelPayload>& payload_reader() {
  static const auto content =
      jr::record<ChannelContent>("ChannelContent", {jr::field("text", &ChannelContent::text).or_default()});
  static const auto metadata =
      jr::record<ChannelMetadata>("ChannelMetadata", {jr::field("role", &ChannelMetadata::role).or_default()});
  static const auto reader = jr::record<ChannelPayload>(
      "ChannelPayload", {jr::field("content", &ChannelPayload::content, content).or_default(),
                         jr::field("metadata", &ChannelPayload::metadata, metadata).or_default()});
  return reader;
}

}  // namespace

const jr::Reader<LoopChannelsResponse>& loop_channels_response_reader() {
  using C = LoopChannel;
  static const auto channel =
      jr::record<C>("LoopChannel", {jr::field("channelId", &C::channel_id), jr::field("channelName", &C::channel_name),
                                    jr::field("loopId", &C::loop_id), jr::field("loopName", &C::loop_name),
                                    jr::field("conversationId", &C::conversation_id).or_default()});
  static const auto reader = jr::record<LoopChannelsResponse>(
      "LoopChannelsResponse", {jr::field("channels", &LoopChannelsResponse::channels, jr::list(channel))});
  return reader;
}

// The payload is taken as plain text and not looked into here, so malformed JSON inside one
// message cannot fail the whole page; to_message deals with it later. An absent stream becomes an
// empty text and an absent seq becomes 0.
const jr::Reader<ChannelMessagesResponse>& channel_messages_response_reader() {
  using M = ChannelMessageRaw;
  static const auto message = jr::record<M>(
      "ChannelMessageRaw", {jr::field("msgId", &M::msg_id), jr::field("senderId", &M::sender_id),
                            jr::field("payload", &M::payload), jr::field("createdAt", &M::created_at),
                            jr::field("stream", &M::stream).or_default(), jr::field("seq", &M::seq).or_default()});
  static const auto reader = jr::record<ChannelMessagesResponse>(
      "ChannelMessagesResponse", {jr::field("messages", &ChannelMessagesResponse::messages, jr::list(message))});
  return reader;
}

// Only botId is required of a member. An absent role is held as an empty text, which to_info later
// turns into no role at all.
const jr::Reader<ChannelMembersResponse>& channel_members_response_reader() {
  using M = ChannelMember;
  static const auto member =
      jr::record<M>("ChannelMember",
                    {jr::field("botId", &M::bot_id), jr::field("role", &M::role).or_default(),
                     jr::field("isOnline", &M::is_online).or_default(), jr::field("botName", &M::bot_name).or_default(),
                     jr::field("botSlug", &M::bot_slug).or_default()});
  static const auto reader = jr::record<ChannelMembersResponse>(
      "ChannelMembersResponse", {jr::field("members", &ChannelMembersResponse::members, jr::list(member))});
  return reader;
}

// Filled by position, and all four members are strings, so reordering LoopChannelInfo would swap
// values without a compile error. The conversation id is not carried over.
LoopChannelInfo to_info(const LoopChannel& channel) {
  return {channel.channel_id, channel.channel_name, channel.loop_id, channel.loop_name};
}

ChannelMessage to_message(const ChannelMessageRaw& raw) {
  // The values outside the payload are set before it is decoded, so the early return below still
  // yields a usable message.
  ChannelMessage out{.id = raw.msg_id, .from = raw.sender_id, .content = "", .created_at = raw.created_at, .role = {}};
  auto payload = decode(raw.payload, payload_reader());
  if (!payload) return out;
  out.content = std::move(payload->content.text);
  // Absent and empty roles look the same after decoding; both leave the optional unset. For
  // example {"content":{"text":"hi"}} gives the content "hi" and no role.
  if (!payload->metadata.role.empty()) out.role = std::move(payload->metadata.role);
  return out;
}

ChannelMemberInfo to_info(const ChannelMember& member) {
  ChannelMemberInfo out{
      .bot_id = member.bot_id, .bot_name = member.bot_name, .role = {}, .is_online = member.is_online};
  // An empty role means the cloud gave none, so it is kept as absent and to_json leaves the key
  // out.
  if (!member.role.empty()) out.role = member.role;
  return out;
}

OrderedJson to_json(const ChannelMessage& message) {
  OrderedJson out;
  out["id"] = message.id;
  out["from"] = message.from;
  out["content"] = message.content;
  out["created_at"] = message.created_at;
  if (message.role) out["role"] = *message.role;
  return out;
}

OrderedJson to_json(const ChannelMemberInfo& member) {
  OrderedJson out;
  out["bot_id"] = member.bot_id;
  out["bot_name"] = member.bot_name;
  if (member.role) out["role"] = *member.role;
  out["is_online"] = member.is_online;
  return out;
}

}  // namespace vexo::comm::api

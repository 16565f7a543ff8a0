/*
 * Converts between the payload structs and the JSON text carried in frames. Each to_payload
 * overload fills a JSON object key by key and serialises it with api::compact. Each read function
 * describes its struct once as a record reader and passes the payload through api::decode, handing
 * back either the struct or an error text. The key strings are the wire names, so renaming a
 * struct member must leave them alone.
 */
#include "comm/corvanet/payloads.hpp"

#include <optional>

#include "comm/api/record_io.hpp"

namespace vexo::comm::corvanet {

namespace {

namespace jr = common::json_record;
using api::OrderedJson;

}  // namespace

std::string to_payload(const ConnectPayload& payload) {
  OrderedJson out;
  out["botId"] = payload.bot_id;
  out["token"] = payload.token;
  return api::compact(out);
}

std::expected<AuthResultPayload, std::string> read_auth_result(std::string_view payload) {
  // The texts may also be null, which reads as empty.
  struct Raw {
    bool ok = false;
    std::optional<std::string> bot_id, reason, plan, token;
  };
  // A function-local static: built on the first call, with initialisation that is thread-safe,
  // then reused by later calls.
  static const auto reader =
      jr::record<Raw>("AuthResultPayload",
                      {jr::field("ok", &Raw::ok), jr::field("botId", &Raw::bot_id), jr::field("reason", &Raw::reason),
                       jr::field("plan", &Raw::plan), jr::field("token", &Raw::token)});
  auto raw = api::decode(payload, reader);
  if (!raw) return std::unexpected(std::move(raw.error()));
  // Positional initialisation, so the order must match the members of AuthResultPayload; swapping
  // two of the texts would still compile. An unset text becomes empty, so callers cannot tell null
  // from "".
  return AuthResultPayload{raw->ok, raw->bot_id.value_or(""), raw->reason.value_or(""), raw->plan.value_or(""),
                           raw->token.value_or("")};
}

std::string to_payload(const JoinRequest& request) {
  OrderedJson out = OrderedJson::object();
  // An empty string means not specified, and its key is left out instead of being sent as "". The
  // sequence is written even when zero: a request with only the stream "dm" carries stream and
  // lastAckedSeq 0.
  if (!request.conversation_id.empty()) out["conversationId"] = request.conversation_id;
  if (!request.bot_id.empty()) out["botId"] = request.bot_id;
  if (!request.stream.empty()) out["stream"] = request.stream;
  if (!request.channel_id.empty()) out["channelId"] = request.channel_id;
  out["lastAckedSeq"] = request.last_acked_seq;
  return api::compact(out);
}

std::expected<JoinResultPayload, std::string> read_join_result(std::string_view payload) {
  using J = JoinResultPayload;
  // conversationId is the one field without or_default(), so a join result has no fallback for it.
  static const auto reader = jr::record<J>(
      "JoinResultPayload",
      {jr::field("conversationId", &J::conversation_id), jr::field("botId", &J::bot_id).or_default(),
       jr::field("stream", &J::stream).or_default(), jr::field("loopId", &J::loop_id).or_default(),
       jr::field("peerId", &J::peer_id).or_default(), jr::field("agentId", &J::agent_id).or_default(),
       jr::field("agentSlug", &J::agent_slug).or_default(), jr::field("peerType", &J::peer_type).or_default(),
       jr::field("channelId", &J::channel_id).or_default(), jr::field("channelName", &J::channel_name).or_default()});
  return api::decode(payload, reader);
}

std::string to_payload(const SendPayload& payload) {
  OrderedJson out;
  out["conversationId"] = payload.conversation_id;
  out["stream"] = payload.stream;
  // The text sits one level down, inside a content object that this assignment creates.
  out["content"]["text"] = payload.text;
  return api::compact(out);
}

std::expected<DeliveryPayload, std::string> read_delivery(std::string_view payload) {
  using D = DeliveryPayload;
  // content is taken as whatever JSON value arrives, so its shape is not checked here.
  static const auto reader =
      jr::record<D>("DeliveryPayload", {jr::field("senderId", &D::sender_id), jr::field("stream", &D::stream),
                                        jr::field("content", &D::content, api::any_json()),
                                        jr::field("agentId", &D::agent_id).or_default(),
                                        jr::field("agentSlug", &D::agent_slug).or_default(),
                                        jr::field("sourceChannelId", &D::source_channel_id).or_default()});
  return api::decode(payload, reader);
}

// Serialises the whole content value and does not pick out a text member: {"text":"hi"} comes back
// as that JSON object, not as hi.
std::string content_text(const DeliveryPayload& delivery) { return api::compact(delivery.content); }

}  // namespace vexo::comm::corvanet

#include "comm/corvanet/payloads.hpp"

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
  using A = AuthResultPayload;
  static const auto reader = jr::record<A>(
      "AuthResultPayload", {jr::field("ok", &A::ok), jr::field("botId", &A::bot_id).or_default(),
                            jr::field("reason", &A::reason).or_default(), jr::field("plan", &A::plan).or_default(),
                            jr::field("token", &A::token).or_default()});
  return api::decode(payload, reader);
}

std::string to_payload(const JoinRequest& request) {
  OrderedJson out = OrderedJson::object();
  if (!request.conversation_id.empty()) out["conversationId"] = request.conversation_id;
  if (!request.bot_id.empty()) out["botId"] = request.bot_id;
  if (!request.stream.empty()) out["stream"] = request.stream;
  if (!request.channel_id.empty()) out["channelId"] = request.channel_id;
  out["lastAckedSeq"] = request.last_acked_seq;
  return api::compact(out);
}

std::expected<JoinResultPayload, std::string> read_join_result(std::string_view payload) {
  using J = JoinResultPayload;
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
  out["content"]["text"] = payload.text;
  return api::compact(out);
}

std::expected<DeliveryPayload, std::string> read_delivery(std::string_view payload) {
  using D = DeliveryPayload;
  static const auto reader =
      jr::record<D>("DeliveryPayload", {jr::field("senderId", &D::sender_id), jr::field("stream", &D::stream),
                                        jr::field("content", &D::content, api::any_json()),
                                        jr::field("agentId", &D::agent_id).or_default(),
                                        jr::field("agentSlug", &D::agent_slug).or_default(),
                                        jr::field("sourceChannelId", &D::source_channel_id).or_default()});
  return api::decode(payload, reader);
}

std::string content_text(const DeliveryPayload& delivery) { return api::compact(delivery.content); }

}  // namespace vexo::comm::corvanet

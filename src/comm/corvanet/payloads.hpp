#pragma once
// The JSON records carried by gateway frames: written compact in the declared key order, read strictly (a
// missing required key, a repeated key, a wrong type, null for a text or trailing text make a payload invalid).
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vexo::comm::corvanet {

// CONNECT: {"botId","token"}.
struct ConnectPayload {
  std::string bot_id;
  std::string token;
};
std::string to_payload(const ConnectPayload& payload);

// AUTH_OK and AUTH_FAIL. Only `ok` is required; the frame type, not `ok`, decides success.
struct AuthResultPayload {
  bool ok = false;
  std::string bot_id;
  std::string reason;
  std::string plan;
  std::string token;
};
std::expected<AuthResultPayload, std::string> read_auth_result(std::string_view payload);

// JOIN: empty texts are left out, lastAckedSeq is always written.
struct JoinRequest {
  std::string conversation_id;
  std::string bot_id;
  std::string stream;
  std::string channel_id;
  std::uint64_t last_acked_seq = 0;
};
std::string to_payload(const JoinRequest& request);

// JOIN_OK: conversationId required, the rest empty when missing.
struct JoinResultPayload {
  std::string conversation_id;
  std::string bot_id;
  std::string stream;
  std::string loop_id;
  std::string peer_id;
  std::string agent_id;
  std::string agent_slug;
  std::string peer_type;
  std::string channel_id;
  std::string channel_name;
};
std::expected<JoinResultPayload, std::string> read_join_result(std::string_view payload);

// SEND: {"conversationId","stream","content":{"text"}}.
struct SendPayload {
  std::string conversation_id;
  std::string stream;
  std::string text;
};
std::string to_payload(const SendPayload& payload);

// DELIVERY: senderId, stream and content required; content may be any JSON value.
struct DeliveryPayload {
  std::string sender_id;
  std::string stream;
  nlohmann::json content;
  std::string agent_id;
  std::string agent_slug;
  std::string source_channel_id;
};
std::expected<DeliveryPayload, std::string> read_delivery(std::string_view payload);

// The delivery's content as compact JSON text, object members in ascending key order.
std::string content_text(const DeliveryPayload& delivery);

}  // namespace vexo::comm::corvanet

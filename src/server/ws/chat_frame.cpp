/*
 * Takes one chat frame from the duplicate check to a queued run. dispatch_chat reads the fields,
 * acknowledges, and either starts a code job, reports an error or passes on to chat_dispatch_run,
 * which fills in the request. Events published here carry the frame's own session id, while the
 * run goes by the key from chat_session_key.
 */
#include "server/ws/chat_frame.hpp"

#include <utility>

#include "comm/install_code.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "server/chat/chat_context.hpp"
#include "server/chat/chat_events.hpp"
#include "server/codes/chat_code.hpp"
#include "server/ws/prompt_images.hpp"

namespace vexo::server::ws {

namespace {

struct ChatFields {
  std::string session_id;
  std::string prompt;
  std::string system;
  std::string channel;
  std::string role_id;
};

ChatFields chat_fields(const nlohmann::json& data) {
  // A user_id in the frame is not read: the chat runs as the user whose token opened the connection.
  return ChatFields{frame_text(data, "session_id", "default"), frame_text(data, "prompt"), frame_text(data, "system"),
                    frame_text(data, "channel", "web"), frame_text(data, "role_id")};
}

void chat_dispatch_run(ClientConnection& connection, const ChatFields& fields, PromptImages input) {
  const std::string key = chat_session_key(fields.session_id, fields.role_id, fields.channel);
  VLOG_INFO(kWsTarget, "dispatching chat to agent", {{"session_id", key}, {"role_id", fields.role_id}});
  const ChatEntity entity = chat_entity_for_role(fields.role_id);

  chat_dispatch::DispatchRequest request;
  request.session_id = key;
  request.prompt = std::move(input.prompt);
  request.system = fields.system;
  request.user_id = connection.user_id;
  request.channel = fields.channel;
  request.role_id = fields.role_id;
  request.lane = "main";
  request.images = std::move(input.images);
  // Permissions come from the role's entity, while user_id above is that of the connection.
  request.context = build_chat_context(connection.state->db, entity.type, entity.id);
  request.origin = tools::Origin::User;

  // A dispatch function set in the options takes the place of the regular one; both receive the
  // connection's active runs.
  if (connection.options.dispatch) {
    connection.options.dispatch(*connection.state, std::move(request), connection.runs);
  } else {
    chat_dispatch::dispatch(*connection.state, std::move(request), connection.runs, *connection.options.clock);
  }
}

}  // namespace

// Role "r1" with an empty channel gives "role:r1:web" and the session id is ignored. Without a
// role, session "s1" stays "s1" and the channel is ignored.
std::string chat_session_key(std::string_view session_id, std::string_view role_id, std::string_view channel) {
  if (role_id.empty()) return std::string(session_id);
  return "role:" + std::string(role_id) + ":" + std::string(channel.empty() ? std::string_view("web") : channel);
}

void dispatch_chat(ClientConnection& connection, const ClientFrame& frame) {
  // A frame without an id is never taken for a duplicate. A resent one gets no second
  // acknowledgement.
  if (frame.message_id && !connection.seen.first_time(*frame.message_id)) {
    VLOG_DEBUG(kWsTarget, "duplicate message_id " + *frame.message_id + ", skipping");
    return;
  }
  const ChatFields fields = chat_fields(frame.data);
  VLOG_INFO(kWsTarget, "dispatch_chat called",
            {{"session_id", fields.session_id},
             {"prompt_len", static_cast<std::uint64_t>(fields.prompt.size())},
             {"channel", fields.channel}});
  // Sent before the prompt is checked, so an empty message gets chat_ack and then chat_error.
  connection.publish("chat_ack", {{"session_id", fields.session_id}, {"status", "accepted"}});

  if (auto code = comm::parse_code(fields.prompt)) {
    // A code is redeemed in a job of its own: a slow cloud must not hold up this chat's cancel or its events.
    auto services = codes::code_services(*connection.state);
    // Captures the shared state and copies, not the connection, which may close before the job is
    // done.
    services.start_job([state = connection.state, code = std::move(*code), session_id = fields.session_id, services] {
      codes::handle_chat_code(*state, code, session_id, services);
    });
    return;
  }

  PromptImages input = extract_prompt_images(fields.prompt);
  // Tests the text left after extraction. Trimming makes a prompt of spaces count as empty.
  if (common::text::trim(input.prompt).empty()) {
    VLOG_WARN(kWsTarget, "dispatch_chat: empty prompt, rejecting");
    connection.publish("chat_error", {{"error", "empty prompt"}, {"session_id", fields.session_id}});
    return;
  }
  chat_dispatch_run(connection, fields, std::move(input));
}

}  // namespace vexo::server::ws

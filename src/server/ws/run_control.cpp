/*
 * Turns each control frame into one action on the connection's runs, the pending requests or the
 * stored history. The outcomes of cancel, skip and reset go through the hub to all authenticated
 * connections; only the stream check replies on this socket, and the two answers send nothing from
 * here. Malformed members fall back to defaults, so no handler rejects a frame for them.
 */
#include "server/ws/run_control.hpp"

#include <string>

#include "agent/session_reset.hpp"
#include "common/log.hpp"
#include "server/ws/frame.hpp"

namespace vexo::server::ws {

void cancel_run(const ClientConnection& connection, const nlohmann::json& data) {
  // Role chats are registered under their derived key, so that is the key a client cancels them by.
  const std::string key = frame_text(data, "session_id", "default");
  if (connection.runs->cancel(key)) VLOG_INFO(kWsTarget, "cancelled agent run", {{"session_id", key}});
  connection.publish("chat_cancelled", {{"session_id", key}});
}

bool check_stream(const ClientConnection& connection, const nlohmann::json& data) {
  const std::string key = frame_text(data, "session_id", "default");
  // Only this connection's registry is asked, so a run started over another connection reads as
  // idle.
  const char* status = connection.runs->contains(key) ? "running" : "idle";
  const nlohmann::json reply = {{"type", "stream_status"}, {"data", {{"session_id", key}, {"status", status}}}};
  // With replace, invalid UTF-8 becomes a replacement character; the default handler would throw.
  return connection.reply(reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void answer_approval(const ClientConnection& connection, const nlohmann::json& data) {
  if (!connection.state->pending_approvals) return;
  (void)connection.state->pending_approvals->answer(frame_text(data, "request_id"), frame_flag(data, "approved"));
}

void answer_question(const ClientConnection& connection, const nlohmann::json& data) {
  if (!connection.state->pending_questions) return;
  (void)connection.state->pending_questions->answer(frame_text(data, "request_id"), frame_text(data, "value"));
}

void skip_introduction(const ClientConnection& connection, const nlohmann::json& data) {
  // No default key here: without a session_id the event carries an empty one.
  connection.publish("chat_complete", {{"session_id", frame_text(data, "session_id")}, {"skipped", true}});
}

void reset_session(const ClientConnection& connection, const nlohmann::json& data) {
  const std::string key = frame_text(data, "session_id", "default");
  // A missing runner takes the same error path as a failed reset, so an event is published either
  // way.
  std::expected<void, common::AppError> reset =
      connection.state->runner ? agent::reset_session_history(*connection.state->runner, key, connection.user_id)
                               : std::unexpected(common::AppError::message("agent runner not available"));
  if (reset) {
    connection.publish("session_reset", {{"session_id", key}, {"success", true}});
    return;
  }
  connection.publish("session_reset", {{"error", reset.error().message()}, {"session_id", key}, {"success", false}});
}

}  // namespace vexo::server::ws

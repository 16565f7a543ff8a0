#pragma once
// The frames through which the UI steers runs it started or sees: cancel a run, ask whether a session still
// streams, answer a run's approval request or question, skip an introduction, clear a session's history.
#include <nlohmann/json.hpp>

#include "server/ws/connection.hpp"

namespace vexo::server::ws {

// "cancel": cancels this connection's run of the session (the entry stays until the run ends) and publishes
// "chat_cancelled" {session_id}, whether or not a run was found.
void cancel_run(const ClientConnection& connection, const nlohmann::json& data);
// "check_stream": answers {"type":"stream_status","data":{session_id, status "running"|"idle"}} on this
// socket; false when that send failed.
bool check_stream(const ClientConnection& connection, const nlohmann::json& data);
// "approval_response": delivers the decision (true only for the JSON literal true) to the waiting run.
void answer_approval(const ClientConnection& connection, const nlohmann::json& data);
// "ask_response": delivers the answer text to the waiting run.
void answer_question(const ClientConnection& connection, const nlohmann::json& data);
// "request_introduction": no introduction is generated; publishes "chat_complete" {session_id, skipped}.
void skip_introduction(const ClientConnection& connection, const nlohmann::json& data);
// "session_reset": clears the session's stored history and publishes "session_reset" {session_id, success
// [, error]}. A run streaming in the session goes on.
void reset_session(const ClientConnection& connection, const nlohmann::json& data);

}  // namespace vexo::server::ws

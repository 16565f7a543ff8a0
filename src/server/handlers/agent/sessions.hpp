#pragma once
// The agent session and channel routes: a page of sessions, deleting one, the messages of a session or of a
// cloud channel's session, and storing a user message in a channel's conversation (no run is started).
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "db/queries/sessions.hpp"
#include "server/app_state.hpp"
#include "server/handlers/common/request.hpp"
#include "server/http/middleware/answer.hpp"

namespace vexo::server::handlers::agent {

// The twenty-five-key object of one session (NULL columns as null).
nlohmann::json session_json(const db::queries::Session& session);

// GET /agent/sessions?limit=50&offset=0: {sessions: most recently updated first}; a negative limit is no limit.
middleware::Answer list_sessions(const AppState& state, std::string_view raw_query);
// DELETE /agent/sessions/{id}: {success: true}, also for an unknown id; the session's messages stay.
middleware::Answer delete_session(const AppState& state, std::string_view id);
// GET /agent/sessions/{id}/messages: {messages: oldest first} of the session's chat, or 404.
middleware::Answer session_messages(const AppState& state, std::string_view id);
// GET /agent/channels/{channelId}/messages: {messages} of the channel's session ([] without one).
middleware::Answer channel_messages(const AppState& state, std::string_view channel_id);
// POST /agent/channels/{channelId}/send: stores the body's string content as a user message of the channel's
// chat (creating the channel's session once) and answers the stored message.
middleware::Answer channel_send(const AppState& state, std::string_view channel_id, const RequestBody& body);

}  // namespace vexo::server::handlers::agent

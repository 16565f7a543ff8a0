/*
 * Serves sessions and the chat messages that belong to them. The public handlers check the input
 * and turn an outcome into an answer, while the helpers above them do the database work and return
 * either JSON or an error. Messages are not looked up by session id directly: the session row is
 * read first and sessions_chat_id derives the chat from it. The channel routes find their session
 * by scope and scope id and share that derivation when reading.
 */
#include "server/handlers/agent/sessions.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "common/random.hpp"
#include "db/queries/chats.hpp"
#include "server/handlers/chats/chats_json.hpp"
#include "server/handlers/common/json_or_null.hpp"
#include "server/http/pagination.hpp"

namespace vexo::server::handlers::agent {

namespace {

using Json = nlohmann::json;
using Outcome = std::expected<Json, common::AppError>;
namespace q = db::queries;

// Where a session's messages are stored: the runner files them under the session key, which it keeps as the
// name; a session without a name falls back to its scope id, then to its own id.
std::string sessions_chat_id(const q::Session& session) {
  // An empty name counts as no name, so a session with name "" and scope id "c7" is read from chat
  // "c7"; with neither of them set, the session's own id is used.
  if (session.name && !session.name->empty()) return *session.name;
  if (session.scope_id) return *session.scope_id;
  return session.id;
}

// Limit and offset are passed to the query, so the page is cut by the database and not in memory.
Outcome sessions_list(const AppState& state, const Pagination& page) {
  auto sessions = q::list_sessions(state.db, page.limit, page.offset);
  if (!sessions) return std::unexpected(sessions.error());
  Json list = Json::array();
  for (const auto& session : *sessions) list.push_back(session_json(session));
  return Json{{"sessions", std::move(list)}};
}

Outcome sessions_messages(const AppState& state, std::string_view id) {
  auto session = q::get_session(state.db, id);
  if (!session) return std::unexpected(session.error());
  // Two layers are tested in turn: the outer one says whether the query worked, the inner one
  // whether a row was found. Only after both checks is the double dereference below valid.
  if (!*session) return std::unexpected(common::AppError::not_found());
  auto messages = q::list_chat_messages(state.db, sessions_chat_id(**session));
  if (!messages) return std::unexpected(messages.error());
  return Json{{"messages", chats::message_list_json(*messages)}};
}

// The scope is part of the condition, so a session of another scope that happens to have the same
// scope id is not picked up. Both values are bound as parameters and do not become part of the SQL
// text.
Outcome sessions_channel_messages(const AppState& state, std::string_view channel_id) {
  auto session = q::read_optional(state.db, "SELECT * FROM sessions WHERE scope = ?1 AND scope_id = ?2",
                                  q::session_from_row, std::string_view("channel"), channel_id);
  if (!session) return std::unexpected(session.error());
  // A channel may have no session until something is first sent to it, so this is a normal state
  // with an empty list and not a 404 as for a session id.
  if (!*session) return Json{{"messages", Json::array()}};
  // The listing is best effort here: a failure shows as an empty conversation.
  auto messages = q::list_chat_messages(state.db, sessions_chat_id(**session));
  return Json{{"messages", messages ? chats::message_list_json(*messages) : Json::array()}};
}

Outcome sessions_send(const AppState& state, std::string_view channel_id, const common::json_record::Value& body) {
  const auto content = string_member(body, "content");
  // Checked before the upsert, so a body without usable content leaves no new session behind.
  if (!content) return std::unexpected(common::AppError::validation("content required"));
  // The fresh UUID matters only when the channel has no session yet. The code below therefore
  // works with the returned row and not with the generated id, which an existing session would not
  // have.
  auto session = q::upsert_session(state.db, common::random::uuid_v4(), channel_id, "channel", channel_id);
  if (!session) return std::unexpected(session.error());
  const std::string chat_id = session->scope_id ? *session->scope_id : session->id;
  // The message gets its own UUID, and the answer is built from the stored row, so the client sees
  // the values the database returned.
  auto message = q::create_chat_message(state.db, common::random::uuid_v4(), chat_id, "user", *content);
  if (!message) return std::unexpected(message.error());
  return chats::message_json(*message);
}

}  // namespace

// The id and the two timestamps are written directly and the other columns go through
// json_or_null. An unset column thus keeps its key, and clients can rely on the same set of keys
// in each session.
Json session_json(const q::Session& s) {
  return Json{{"id", s.id},
              {"name", json_or_null(s.name)},
              {"scope", json_or_null(s.scope)},
              {"scopeId", json_or_null(s.scope_id)},
              {"summary", json_or_null(s.summary)},
              {"tokenCount", json_or_null(s.token_count)},
              {"messageCount", json_or_null(s.message_count)},
              {"lastCompactedAt", json_or_null(s.last_compacted_at)},
              {"metadata", json_or_null(s.metadata)},
              {"createdAt", s.created_at},
              {"updatedAt", s.updated_at},
              {"compactionCount", json_or_null(s.compaction_count)},
              {"memoryFlushAt", json_or_null(s.memory_flush_at)},
              {"memoryFlushCompactionCount", json_or_null(s.memory_flush_compaction_count)},
              {"sendPolicy", json_or_null(s.send_policy)},
              {"modelOverride", json_or_null(s.model_override)},
              {"providerOverride", json_or_null(s.provider_override)},
              {"authProfileOverride", json_or_null(s.auth_profile_override)},
              {"authProfileOverrideSource", json_or_null(s.auth_profile_override_source)},
              {"verboseLevel", json_or_null(s.verbose_level)},
              {"customLabel", json_or_null(s.custom_label)},
              {"lastEmbeddedMessageId", json_or_null(s.last_embedded_message_id)},
              {"activeTask", json_or_null(s.active_task)},
              {"lastSummarizedCount", json_or_null(s.last_summarized_count)},
              {"workTasks", json_or_null(s.work_tasks)}};
}

middleware::Answer list_sessions(const AppState& state, std::string_view raw_query) {
  auto page = parse_pagination(raw_query);
  // A malformed query string is refused here, before the database is touched.
  if (!page) return query_rejection_answer(page.error());
  return to_answer(sessions_list(state, *page));
}

middleware::Answer delete_session(const AppState& state, std::string_view id) {
  // Success means that the statement ran, not that a row was removed, so repeating a delete gives
  // the same answer. The statement names the sessions table alone.
  auto deleted = q::execute(state.db, "DELETE FROM sessions WHERE id = ?1", id);
  if (!deleted) return error_answer(deleted.error());
  return json_answer(Json{{"success", true}});
}

middleware::Answer session_messages(const AppState& state, std::string_view id) {
  return to_answer(sessions_messages(state, id));
}

middleware::Answer channel_messages(const AppState& state, std::string_view channel_id) {
  return to_answer(sessions_channel_messages(state, channel_id));
}

middleware::Answer channel_send(const AppState& state, std::string_view channel_id, const RequestBody& body) {
  auto value = read_json_body(body);
  // This covers a body that cannot be read as JSON; whether it holds the content is decided in
  // sessions_send.
  if (!value) return value.error();
  return to_answer(sessions_send(state, channel_id, *value));
}

}  // namespace vexo::server::handlers::agent

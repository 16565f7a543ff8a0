#pragma once
// The runner's whole access to sessions and their messages: find or create a session under its key, store one
// message, load a session's history (without results whose call is gone), read its name and summary, clear
// it, and turn stored messages into the messages of a model request.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/types.hpp"
#include "common/error.hpp"
#include "db/pool.hpp"
#include "db/queries/chats.hpp"
#include "db/queries/sessions.hpp"

namespace vexo::agent {

// One sessions row, one stored chat_messages row, and one message of a model request.
using Session = db::queries::Session;
using ChatMessage = db::queries::ChatMessage;
using Message = ai::ChatMessage;

// The database pool plus a process-long cache of session id -> session name. Copies share the same cache;
// build one at start-up and hand copies to every run.
class SessionStore {
 public:
  explicit SessionStore(db::DbPool db);

  const db::DbPool& db() const { return db_; }
  // The cached name of the session ("" when it has none or was not found), or nothing when not cached yet.
  std::optional<std::string> cached_name(std::string_view session_id) const;
  // Records (or overwrites) the name of a session; entries are never removed.
  void cache_name(const std::string& session_id, std::string name) const;

 private:
  struct NameCache;
  db::DbPool db_;
  std::shared_ptr<NameCache> cache_;
};

}  // namespace vexo::agent

namespace vexo::agent::runner {

template <class T>
using StoreResult = std::expected<T, common::AppError>;

// Finds or creates the session named `name`: user-scoped when user_id is non-empty, else agent-scoped. An
// existing session keeps its id (only its updated_at is renewed).
StoreResult<Session> create_session(const SessionStore& store, std::string_view name, std::string_view user_id);
// The chat the session's messages live in: its name, or "chat-" + id when it has none or the lookup failed.
std::string chat_id_for_session(const SessionStore& store, std::string_view session_id);
// The session's name ("" for no name or no such session), read once and then served from the cache.
StoreResult<std::string> get_session_cached(const SessionStore& store, std::string_view session_id);
// The session's stored summary, "" when it has none or does not exist.
StoreResult<std::string> load_session(const SessionStore& store, std::string_view session_id);
// Stores one message with its token estimate and counts it on the session. A message with no content, no
// tool calls and no tool results is the validation error "empty message".
StoreResult<ChatMessage> append_session_message(const SessionStore& store, std::string_view session_id,
                                                std::string_view role, std::string_view content,
                                                const std::optional<std::string>& tool_calls,
                                                const std::optional<std::string>& tool_results,
                                                const std::optional<std::string>& metadata);
// The session's messages in stored order, without tool messages none of whose results answers a stored call.
StoreResult<std::vector<ChatMessage>> load_chat_messages(const SessionStore& store, std::string_view session_id);
// Deletes the session's messages, then clears its counters, summary and active task.
StoreResult<void> reset_session_history(const SessionStore& store, std::string_view session_id);
// Stored messages as request messages: JSON columns parsed, images taken from the metadata, messages with
// nothing at all left out. Unreadable JSON is left absent, never an error.
std::vector<Message> to_request_messages(const std::vector<ChatMessage>& messages);

}  // namespace vexo::agent::runner

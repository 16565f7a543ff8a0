/*
 * Stores and reads chats and their messages by passing SQL, bound values and, where rows come
 * back, a row mapper to shared statement helpers. The mappers pull columns through a RowReader and
 * end in finish_row, which yields either the filled struct or the read error. Inserts use
 * RETURNING *, so callers get the row as the table stored it. Message lists are ordered by
 * created_at with rowid breaking ties. append_session_message takes its own connection because it
 * runs two statements in a fixed order: first the chat, then the message.
 */
#include "db/queries/chats.hpp"

#include <array>

#include "db/queries/row_reader.hpp"

namespace vexo::db::queries {

namespace {

// chat_message_from_row for every row of one statement, with the columns found by name once, on the first
// row, instead of for every field of every row (a history of a few hundred messages is read on each pass of
// a run). Same rules and errors: first case-insensitive match, and a missing column is the reader's error.
class ChatMessageRows {
 public:
  // The first call finds the column positions and later calls reuse them, so one instance may
  // serve only one statement; another could order its columns differently. The number given to
  // read is an index into kNames, not a column position, so the list and these calls must change
  // together.
  QueryResult<ChatMessage> operator()(const Statement& row) {
    if (!found_) find_columns(row);
    RowReader reader(row);
    ChatMessage message;
    read(reader, 0, message.id);
    read(reader, 1, message.chat_id);
    read(reader, 2, message.role);
    read(reader, 3, message.content);
    read(reader, 4, message.metadata);
    read(reader, 5, message.created_at);
    read(reader, 6, message.day_marker);
    read(reader, 7, message.tool_calls);
    read(reader, 8, message.tool_results);
    read(reader, 9, message.token_estimate);
    return finish_row(reader, std::move(message));
  }

 private:
  // The index here is the field number used above: 3 means content. If a statement returned
  // content as its second column, positions_[3] would become 1.
  static constexpr std::array<std::string_view, 10> kNames = {
      "id",         "chat_id",    "role",       "content",      "metadata",
      "created_at", "day_marker", "tool_calls", "tool_results", "token_estimate"};

  // found_ is set even when a name is missing, so the search is not repeated. The missing column
  // keeps a negative position, which read handles on each row.
  void find_columns(const Statement& row) {
    for (std::size_t field = 0; field < kNames.size(); ++field) positions_[field] = find_column(row, kNames[field]);
    found_ = true;
  }

  template <class T>
  void read(RowReader& reader, std::size_t field, T& out) {
    // A column that is not there: the by-name read reports it exactly as the plain mapper would.
    if (positions_[field] < 0) {
      reader.get(kNames[field], out);
    } else {
      reader.get_at(positions_[field], out);
    }
  }

  // Zero is a valid column position, so these starting values mean nothing until find_columns has
  // run; found_ guards that.
  std::array<int, kNames.size()> positions_{};
  bool found_ = false;
};

}  // namespace

// The get calls are not checked one by one, so finish_row must stay the last step: it is where a
// failed read becomes the returned error.
QueryResult<Chat> chat_from_row(const Statement& row) {
  RowReader reader(row);
  Chat chat;
  reader.get("id", chat.id);
  reader.get("title", chat.title);
  reader.get("created_at", chat.created_at);
  reader.get("updated_at", chat.updated_at);
  reader.get("user_id", chat.user_id);
  return finish_row(reader, std::move(chat));
}

// Serves the single rows that inserts return, where a name search per field costs little. The list
// queries use ChatMessageRows, so a new ChatMessage field has to be added to both mappers, or the
// same row would differ between an insert and a list.
QueryResult<ChatMessage> chat_message_from_row(const Statement& row) {
  RowReader reader(row);
  ChatMessage message;
  reader.get("id", message.id);
  reader.get("chat_id", message.chat_id);
  reader.get("role", message.role);
  reader.get("content", message.content);
  reader.get("metadata", message.metadata);
  reader.get("created_at", message.created_at);
  reader.get("day_marker", message.day_marker);
  reader.get("tool_calls", message.tool_calls);
  reader.get("tool_results", message.tool_results);
  reader.get("token_estimate", message.token_estimate);
  return finish_row(reader, std::move(message));
}

// SQLite keeps the current time fixed within one statement step, so created_at and updated_at
// start out equal.
QueryResult<Chat> create_chat(const DbPool& pool, std::string_view id, std::string_view title) {
  return read_one(pool,
                  "INSERT INTO chats (id, title, created_at, updated_at) VALUES (?1, ?2, unixepoch(), unixepoch()) "
                  "RETURNING *",
                  chat_from_row, id, title);
}

// The day marker, tool columns and token estimate are not in the insert list and take their column
// defaults. The statement leaves the chat's updated_at alone.
QueryResult<ChatMessage> create_chat_message(const DbPool& pool, std::string_view id, std::string_view chat_id,
                                             std::string_view role, std::string_view content) {
  return read_one(pool,
                  "INSERT INTO chat_messages (id, chat_id, role, content, metadata, created_at) "
                  "VALUES (?1, ?2, ?3, ?4, NULL, unixepoch()) RETURNING *",
                  chat_message_from_row, id, chat_id, role, content);
}

QueryResult<ChatMessage> append_session_message(const DbPool& pool, std::string_view id, std::string_view chat_id,
                                                std::string_view role, std::string_view content,
                                                const std::optional<std::string>& tool_calls,
                                                const std::optional<std::string>& tool_results,
                                                std::optional<std::int64_t> token_estimate,
                                                const std::optional<std::string>& metadata) {
  auto conn = get_conn(pool);
  if (!conn) return std::unexpected(conn.error());
  // This comes first so that the message has a chat row to belong to. OR IGNORE leaves an existing
  // chat's title and times as they are. ?1 fills both id and title, so a new chat "s7" is titled
  // "s7".
  auto chat = execute_on(conn->get(),
                         "INSERT OR IGNORE INTO chats (id, title, created_at, updated_at) "
                         "VALUES (?1, ?1, unixepoch(), unixepoch())",
                         chat_id);
  if (!chat) return std::unexpected(chat.error());
  // created_at counts UTC seconds while day_marker is the local date, so the two can name
  // different days: at 23:30 UTC in a zone two hours ahead, the marker is already the next day.
  return read_one_on(conn->get(),
                     "INSERT INTO chat_messages (id, chat_id, role, content, metadata, tool_calls, tool_results, "
                     "token_estimate, day_marker, created_at) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, date('now', 'localtime'), unixepoch()) RETURNING *",
                     chat_message_from_row, id, chat_id, role, content, metadata, tool_calls, tool_results,
                     token_estimate);
}

// created_at has whole-second steps, so rowid decides within a second: times 100, 100, 101 with
// rowids 8, 7, 9 come back as 7, 8, 9.
QueryResult<std::vector<ChatMessage>> list_chat_messages(const DbPool& pool, std::string_view chat_id) {
  return read_list(pool, "SELECT * FROM chat_messages WHERE chat_id = ?1 ORDER BY created_at ASC, rowid ASC",
                   ChatMessageRows(), chat_id);
}

QueryResult<std::vector<MessageText>> list_chat_message_texts(const DbPool& pool, std::string_view chat_id) {
  return read_list(
      pool, "SELECT role, content FROM chat_messages WHERE chat_id = ?1 ORDER BY created_at ASC, rowid ASC",
      [](const Statement& row) {
        // Positions are fixed by the SELECT above: 0 is role, 1 is content. Both fields are
        // strings, so swapping the columns there without changing this would raise no error.
        RowReader reader(row);
        MessageText message;
        reader.get_at(0, message.role);
        reader.get_at(1, message.content);
        return finish_row(reader, std::move(message));
      },
      chat_id);
}

// The inner query picks the newest rows and the outer one turns them back to oldest first: of
// messages 1 to 5 with limit 2 it takes 5, 4 and returns 4, 5. rowid is carried out as _rn so the
// outer sort can use it, and the mapper ignores that extra column. A limit of 0 gives no rows.
QueryResult<std::vector<ChatMessage>> recent_chat_messages(const DbPool& pool, std::string_view chat_id,
                                                           std::int64_t limit) {
  return read_list(pool,
                   "SELECT * FROM (SELECT *, rowid AS _rn FROM chat_messages WHERE chat_id = ?1 "
                   "ORDER BY created_at DESC, _rn DESC LIMIT ?2) ORDER BY created_at ASC, _rn ASC",
                   ChatMessageRows(), chat_id, limit);
}

// The cut goes by rowid and keeps the given message: with rowids 4, 6, 9 and the message at 6,
// only 9 is deleted. When the lookup finds nothing, the comparison is with NULL, which is never
// true, so no row goes.
QueryResult<void> truncate_chat_after(const DbPool& pool, std::string_view chat_id, std::string_view message_id) {
  // The cut point is looked up within the same chat: a message id of another chat must not set the cut
  // (it would delete this chat's messages by a rowid that means nothing here).
  return execute(pool,
                 "DELETE FROM chat_messages WHERE chat_id = ?1 AND rowid > "
                 "(SELECT rowid FROM chat_messages WHERE id = ?2 AND chat_id = ?1)",
                 chat_id, message_id);
}

QueryResult<void> delete_chat_messages(const DbPool& pool, std::string_view chat_id) {
  return execute(pool, "DELETE FROM chat_messages WHERE chat_id = ?1", chat_id);
}

// The message id alone picks the row, with no check of its chat. The result carries no count, so a
// caller cannot tell from it whether a row matched.
QueryResult<void> update_chat_message(const DbPool& pool, std::string_view id, std::string_view content) {
  return execute(pool, "UPDATE chat_messages SET content = ?2, metadata = NULL WHERE id = ?1", id, content);
}

// The conflict clause needs a unique index on user_id. On a conflict the passed id is dropped and
// the stored chat keeps its own, so callers must go on with the returned id. DO UPDATE also
// matters for the result: with DO NOTHING, RETURNING would give no row to read. An id already held
// by another user's chat is not covered by the clause and fails.
QueryResult<Chat> ensure_companion_chat(const DbPool& pool, std::string_view id, std::string_view user_id) {
  return read_one(pool,
                  "INSERT INTO chats (id, title, user_id, created_at, updated_at) "
                  "VALUES (?1, 'Companion', ?2, unixepoch(), unixepoch()) "
                  "ON CONFLICT(user_id) DO UPDATE SET updated_at = unixepoch() RETURNING *",
                  chat_from_row, id, user_id);
}

// Unlike ensure_companion_chat, this creates nothing and leaves updated_at alone; a user without a
// chat gives an empty optional.
QueryResult<std::optional<Chat>> get_chat_by_user(const DbPool& pool, std::string_view user_id) {
  return read_optional(pool, "SELECT * FROM chats WHERE user_id = ?1 LIMIT 1", chat_from_row, user_id);
}

}  // namespace vexo::db::queries

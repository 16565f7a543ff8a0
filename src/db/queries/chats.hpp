#pragma once
// Typed queries on chats and their messages: creating chats (plain, implicit for a session, the per-user
// companion chat), storing messages, reading them in insertion order, and editing, truncating and clearing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"
#include "db/queries/run.hpp"

namespace vexo::db::queries {

// One chats row; times are Unix seconds.
struct Chat {
  std::string id;
  std::string title;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::string> user_id;
  bool operator==(const Chat&) const = default;
};

// One chat_messages row; the JSON columns are carried as text, unparsed.
struct ChatMessage {
  std::string id;
  std::string chat_id;
  std::string role;
  std::string content;
  std::optional<std::string> metadata;
  std::int64_t created_at = 0;
  std::optional<std::string> day_marker;  // local date YYYY-MM-DD
  std::optional<std::string> tool_calls;
  std::optional<std::string> tool_results;
  std::optional<std::int64_t> token_estimate;
  bool operator==(const ChatMessage&) const = default;
};

// Map rows holding the table's columns, read by name (extra columns are ignored).
QueryResult<Chat> chat_from_row(const Statement& row);
QueryResult<ChatMessage> chat_message_from_row(const Statement& row);

// Creates a chat without owner; an existing id fails with the unique-constraint error.
QueryResult<Chat> create_chat(const DbPool& pool, std::string_view id, std::string_view title);
// Stores a plain message (no day marker) in an existing chat.
QueryResult<ChatMessage> create_chat_message(const DbPool& pool, std::string_view id, std::string_view chat_id,
                                             std::string_view role, std::string_view content);
// Stores a run's message with today's local day marker, creating the chat (title = its id) when missing.
QueryResult<ChatMessage> append_session_message(const DbPool& pool, std::string_view id, std::string_view chat_id,
                                                std::string_view role, std::string_view content,
                                                const std::optional<std::string>& tool_calls,
                                                const std::optional<std::string>& tool_results,
                                                std::optional<std::int64_t> token_estimate,
                                                const std::optional<std::string>& metadata);
// The chat's messages in insertion order.
QueryResult<std::vector<ChatMessage>> list_chat_messages(const DbPool& pool, std::string_view chat_id);
// A message's speaker and text alone, for scans that read nothing else.
struct MessageText {
  std::string role;
  std::string content;
  bool operator==(const MessageText&) const = default;
};
// The role and content of the chat's messages in insertion order (the other columns are not read).
QueryResult<std::vector<MessageText>> list_chat_message_texts(const DbPool& pool, std::string_view chat_id);
// The newest limit messages, oldest of them first; a negative limit means all.
QueryResult<std::vector<ChatMessage>> recent_chat_messages(const DbPool& pool, std::string_view chat_id,
                                                           std::int64_t limit);
// Deletes the messages of the chat stored after the given message of that same chat; a message id from
// another chat (or none) deletes nothing.
QueryResult<void> truncate_chat_after(const DbPool& pool, std::string_view chat_id, std::string_view message_id);
// Deletes every message of the chat; the chat stays.
QueryResult<void> delete_chat_messages(const DbPool& pool, std::string_view chat_id);
// Replaces the message's content and drops its metadata.
QueryResult<void> update_chat_message(const DbPool& pool, std::string_view id, std::string_view content);
// The user's one "Companion" chat, created with this id on first use; later calls stamp its updated_at.
QueryResult<Chat> ensure_companion_chat(const DbPool& pool, std::string_view id, std::string_view user_id);
QueryResult<std::optional<Chat>> get_chat_by_user(const DbPool& pool, std::string_view user_id);

}  // namespace vexo::db::queries

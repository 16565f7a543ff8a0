#pragma once
// The chat messages routes: all stored messages of a chat (prepared for display), storing one message as
// sent (no agent run follows), and editing a user message, which cuts every later message of its chat.
#include <string_view>

#include "db/pool.hpp"
#include "server/handlers/chats/chats_request.hpp"
#include "server/http/middleware/answer.hpp"

namespace vexo::server::handlers::chats {

// GET /chats/{id}/messages: {messages: every message of the chat, oldest first, prepared}; an unknown chat
// gives an empty list.
middleware::Answer list_messages(const db::DbPool& pool, std::string_view chat_id);
// POST /chats/message: stores {chatId, content, role (default "user")} and answers the stored row; touches
// the chat's updated_at. Validation errors "chatId required", "content required" (in that order).
middleware::Answer send_message(const db::DbPool& pool, const RequestBody& body);
// POST /chats/messages/{id}/edit with {content}: replaces a user message's text (clearing its metadata) and
// deletes what follows it in its chat; {chatId, success: true}. 422 for a body without a string content,
// 404 for an unknown message, "can only edit user messages" for any other role.
middleware::Answer edit_message(const db::DbPool& pool, std::string_view message_id, const RequestBody& body);

}  // namespace vexo::server::handlers::chats

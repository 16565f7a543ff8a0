#pragma once
// The chat records routes: list a page of chats with the total, create, read, rename and delete a chat
// (with its messages). Every signed-in caller sees and changes every chat; a user id in the request is
// never read. Path parameters arrive percent-decoded and are used unchanged.
#include <string_view>

#include "db/pool.hpp"
#include "server/handlers/chats/chats_request.hpp"
#include "server/http/middleware/answer.hpp"

namespace vexo::server::handlers::chats {

// GET /chats: {chats: newest-updated first, offset/limit from the query, total: all chats (0 when the
// count fails)}; a query that cannot be read is answered 400.
middleware::Answer list_chats(const db::DbPool& pool, std::string_view raw_query);
// POST /chats: a new chat titled by the body's string `title` ("New Chat" otherwise); answers its JSON.
middleware::Answer create_chat(const db::DbPool& pool, const RequestBody& body);
// GET /chats/{id}: the chat's JSON, or 404 "not found".
middleware::Answer get_chat(const db::DbPool& pool, std::string_view id);
// PUT /chats/{id}: renames (and moves to the head of the list) when the body's `title` is a string;
// {success: true} also for an unknown id.
middleware::Answer update_chat(const db::DbPool& pool, std::string_view id, const RequestBody& body);
// DELETE /chats/{id}: deletes the messages, then the chat; {success: true} also for an unknown id.
middleware::Answer delete_chat(const db::DbPool& pool, std::string_view id);

}  // namespace vexo::server::handlers::chats

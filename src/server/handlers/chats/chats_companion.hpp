#pragma once
// The companion chat routes: the one installation-wide companion chat (owner text "companion-default", made
// on first use) with its recent messages, the days on which it has messages, and the messages of one day.
#include <string_view>

#include "db/pool.hpp"
#include "server/http/middleware/answer.hpp"

namespace vexo::server::handlers::chats {

// The owner text that marks the companion chat row; it names no account.
inline constexpr std::string_view kCompanionUserId = "companion-default";

// GET /chats/companion?limit=N (default 20, negative: all): {chat, messages: the newest N oldest first,
// prepared, totalMessages}. Creates the chat when missing; failed reads of messages or count degrade.
middleware::Answer companion_chat(const db::DbPool& pool, std::string_view raw_query);
// GET /chats/days?offset&limit: {days: [{day, messageCount}], newest day first}; never creates the chat.
middleware::Answer list_days(const db::DbPool& pool, std::string_view raw_query);
// GET /chats/history/{day}: {messages} of the companion chat whose day marker equals the text exactly.
middleware::Answer history_for_day(const db::DbPool& pool, std::string_view day);

}  // namespace vexo::server::handlers::chats

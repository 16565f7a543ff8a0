#pragma once
// Read-only routes over stored messages: the text search within one chat, and the output of one tool call,
// looked up in the stored tool results and else in the tool calls that assistant metadata keeps.
#include <string_view>

#include "db/pool.hpp"
#include "server/http/middleware/answer.hpp"

namespace vexo::server::handlers::chats {

// GET /chats/search?q&chat_id&limit&offset: {messages} of the chat (the empty id when chat_id is absent)
// whose content is LIKE %q% (q's own % and _ are wildcards), newest first, unprepared.
middleware::Answer search_messages(const db::DbPool& pool, std::string_view raw_query);
// GET /chats/{chat_id}/tool-output/{tool_call_id}: {isError, output}; always 200, with "" and false when the
// call is stored nowhere or a read fails.
middleware::Answer tool_output(const db::DbPool& pool, std::string_view chat_id, std::string_view tool_call_id);

}  // namespace vexo::server::handlers::chats

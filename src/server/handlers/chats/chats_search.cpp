#include "server/handlers/chats/chats_search.hpp"

#include <nlohmann/json.hpp>
#include <optional>

#include "db/queries/chats.hpp"
#include "db/queries/run.hpp"
#include "server/handlers/chats/chats_json.hpp"
#include "server/handlers/chats/chats_request.hpp"

namespace vexo::server::handlers::chats {

namespace {

using Json = nlohmann::json;
using Outcome = std::expected<Json, common::AppError>;
namespace q = db::queries;

// How many of the chat's latest messages the metadata fallback reads.
constexpr std::int64_t kSearchRecentScan = 100;

struct SearchToolOutput {
  bool is_error = false;
  std::string output;
};

Json search_output_json(const SearchToolOutput& found) {
  return Json{{"isError", found.is_error}, {"output", found.output}};
}

// The element of a stored JSON array that is an object whose `key` equals the id exactly.
const Json* search_find_element(const Json& list, const char* key, std::string_view id) {
  if (!list.is_array()) return nullptr;
  for (const auto& element : list) {
    if (!element.is_object()) continue;
    const auto member = element.find(key);
    if (member != element.end() && member->is_string() && member->get<std::string>() == id) return &element;
  }
  return nullptr;
}

std::string search_string_member(const Json& object, const char* key) {
  const auto member = object.find(key);
  return member != object.end() && member->is_string() ? member->get<std::string>() : std::string();
}

// The stored tool results of the chat's tool messages. The LIKE is only a coarse filter (the id may occur
// inside a longer id or inside another result's text), so every candidate row is checked for an exact
// match in storage order, not just the first one the database yields.
std::optional<SearchToolOutput> search_in_results(const db::DbPool& pool, std::string_view chat_id,
                                                  std::string_view tool_call_id) {
  auto rows = q::query_list(
      pool,
      "SELECT tool_results FROM chat_messages WHERE chat_id = ?1 AND role = 'tool' "
      "AND tool_results LIKE '%' || ?2 || '%' ORDER BY rowid ASC",
      [](const db::Statement& s) { return s.column_optional_text(0); }, chat_id, tool_call_id);
  if (!rows) return std::nullopt;
  for (const auto& text : *rows) {
    if (!text) continue;
    const Json results = Json::parse(*text, nullptr, false);
    if (results.is_discarded()) continue;
    const Json* match = search_find_element(results, "tool_call_id", tool_call_id);
    if (!match) continue;
    const auto flag = match->find("is_error");
    return SearchToolOutput{flag != match->end() && flag->is_boolean() && flag->get<bool>(),
                            search_string_member(*match, "content")};
  }
  return std::nullopt;
}

// The tool calls kept in the metadata of the latest assistant messages, oldest first.
std::optional<SearchToolOutput> search_in_metadata(const db::DbPool& pool, std::string_view chat_id,
                                                   std::string_view tool_call_id) {
  auto recent = q::recent_chat_messages(pool, chat_id, kSearchRecentScan);
  if (!recent) return std::nullopt;
  for (const auto& message : *recent) {
    // Metadata that is absent or unreadable cannot hold the call; a later message still may.
    if (message.role != "assistant" || !message.metadata) continue;
    const Json metadata = Json::parse(*message.metadata, nullptr, false);
    if (metadata.is_discarded() || !metadata.is_object()) continue;
    const auto calls = metadata.find("toolCalls");
    if (calls == metadata.end()) continue;
    const Json* match = search_find_element(*calls, "id", tool_call_id);
    if (!match) continue;
    return SearchToolOutput{search_string_member(*match, "status") == "error", search_string_member(*match, "output")};
  }
  return std::nullopt;
}

Outcome search_run(const db::DbPool& pool, const SearchQuery& query) {
  auto messages =
      q::read_list(pool,
                   "SELECT * FROM chat_messages WHERE chat_id = ?1 AND content LIKE '%' || ?2 || '%' "
                   "ORDER BY created_at DESC, rowid DESC LIMIT ?3 OFFSET ?4",
                   q::chat_message_from_row, query.chat_id.value_or(std::string()), query.q, query.limit, query.offset);
  if (!messages) return std::unexpected(messages.error());
  return Json{{"messages", message_list_json(*messages)}};
}

}  // namespace

middleware::Answer search_messages(const db::DbPool& pool, std::string_view raw_query) {
  auto query = parse_search_query(raw_query);
  if (!query) return query_rejection_answer(query.error());
  return to_answer(search_run(pool, *query));
}

middleware::Answer tool_output(const db::DbPool& pool, std::string_view chat_id, std::string_view tool_call_id) {
  auto found = search_in_results(pool, chat_id, tool_call_id);
  if (!found) found = search_in_metadata(pool, chat_id, tool_call_id);
  return json_answer(search_output_json(found.value_or(SearchToolOutput{})));
}

}  // namespace vexo::server::handlers::chats

/*
 * Serves the single companion chat, found by its fixed owner text instead of an id from the
 * request. Each public handler reads its input and passes it to one helper, whose Outcome becomes
 * the answer. Only companion_answer creates the chat; the day list and the day history answer with
 * empty arrays while it does not exist. Messages pass through prepare_messages before they are
 * turned into JSON, because that step rewrites the metadata which the JSON then carries.
 */
#include "server/handlers/chats/chats_companion.hpp"

#include <nlohmann/json.hpp>

#include "common/random.hpp"
#include "db/queries/chats.hpp"
#include "db/queries/run.hpp"
#include "server/handlers/chats/chats_json.hpp"
#include "server/handlers/chats/chats_request.hpp"
#include "server/http/pagination.hpp"

namespace vexo::server::handlers::chats {

namespace {

using Json = nlohmann::json;
using Outcome = std::expected<Json, common::AppError>;
namespace q = db::queries;

// One group of the day query: a day marker and the number of companion messages that carry it.
struct CompanionDay {
  std::string day;
  std::int64_t count = 0;
};

Outcome companion_answer(const db::DbPool& pool, std::int64_t limit) {
  // A failed look-up is treated as a missing row: the creation statement keeps an existing row anyway.
  auto found = q::get_chat_by_user(pool, kCompanionUserId);
  std::optional<q::Chat> chat = found ? *found : std::nullopt;
  if (!chat) {
    // The new id is used only if a row has to be made. When another request created the chat
    // first, the existing row comes back, so later steps must use chat->id and not this id.
    auto made = q::ensure_companion_chat(pool, common::random::uuid_v4(), kCompanionUserId);
    if (!made) return std::unexpected(made.error());
    chat = std::move(*made);
  }
  auto recent = q::recent_chat_messages(pool, chat->id, limit);
  // A failed read becomes an empty list, so the chat itself is still answered.
  std::vector<q::ChatMessage> messages = recent ? std::move(*recent) : std::vector<q::ChatMessage>();
  // Call statuses are taken from the tool messages in this list alone, so the limit also bounds
  // which results are seen.
  prepare_messages(messages);
  auto total = q::query_optional(
      pool, "SELECT COUNT(*) FROM chat_messages WHERE chat_id = ?1",
      [](const db::Statement& s) { return s.column_int64(0); }, chat->id);
  // With 135 stored messages and a limit of 20 this is 135; if the count fails it falls back to
  // the 20 that were loaded.
  const std::int64_t total_messages = total && *total ? **total : static_cast<std::int64_t>(messages.size());
  return Json{{"chat", chat_json(*chat)}, {"messages", message_list_json(messages)}, {"totalMessages", total_messages}};
}

Outcome companion_days(const db::DbPool& pool, const Pagination& page) {
  auto chat = q::get_chat_by_user(pool, kCompanionUserId);
  // Unlike in companion_answer, a failed look-up is reported here, since no creation step follows
  // that could settle it.
  if (!chat) return std::unexpected(chat.error());
  Json days = Json::array();
  if (!*chat) return Json{{"days", std::move(days)}};
  // Limit and offset count days, not messages: a limit of 7 returns at most seven groups, however
  // many messages each holds. Messages without a marker belong to no day and are left out.
  auto rows = q::query_list(
      pool,
      "SELECT day_marker, COUNT(*) as cnt FROM chat_messages WHERE chat_id = ?1 AND day_marker IS NOT NULL "
      "GROUP BY day_marker ORDER BY day_marker DESC LIMIT ?2 OFFSET ?3",
      [](const db::Statement& s) {
        return CompanionDay{s.column_text(0), s.column_int64(1)};
      },
      (*chat)->id, page.limit, page.offset);
  if (!rows) return std::unexpected(rows.error());
  for (const auto& row : *rows) days.push_back(Json{{"day", row.day}, {"messageCount", row.count}});
  return Json{{"days", std::move(days)}};
}

Outcome companion_history(const db::DbPool& pool, std::string_view day) {
  auto chat = q::get_chat_by_user(pool, kCompanionUserId);
  if (!chat) return std::unexpected(chat.error());
  if (!*chat) return Json{{"messages", Json::array()}};
  // rowid settles the order of messages with equal created_at, so a reply and its tool results do
  // not change places between reads.
  auto messages = q::read_list(pool,
                               "SELECT * FROM chat_messages WHERE chat_id = ?1 AND day_marker = ?2 "
                               "ORDER BY created_at ASC, rowid ASC",
                               q::chat_message_from_row, (*chat)->id, day);
  if (!messages) return std::unexpected(messages.error());
  prepare_messages(*messages);
  return Json{{"messages", message_list_json(*messages)}};
}

}  // namespace

middleware::Answer companion_chat(const db::DbPool& pool, std::string_view raw_query) {
  auto limit = parse_companion_limit(raw_query);
  if (!limit) return query_rejection_answer(limit.error());
  return to_answer(companion_answer(pool, *limit));
}

middleware::Answer list_days(const db::DbPool& pool, std::string_view raw_query) {
  auto page = parse_pagination(raw_query);
  if (!page) return query_rejection_answer(page.error());
  return to_answer(companion_days(pool, *page));
}

middleware::Answer history_for_day(const db::DbPool& pool, std::string_view day) {
  // The day is not checked for form; text that matches no marker simply gives an empty list.
  return to_answer(companion_history(pool, day));
}

}  // namespace vexo::server::handlers::chats

/*
 * Answers the chat record routes in two layers. A public handler reads the query or body and
 * returns a rejection at once; a helper in the unnamed namespace then runs the SQL and yields an
 * Outcome, which to_answer turns into the response. create_chat is the exception and calls its
 * query directly. No state is shared between calls except the pool, and only the read route tells
 * an unknown id from a known one.
 */
#include "server/handlers/chats/chats.hpp"

#include <nlohmann/json.hpp>

#include "common/random.hpp"
#include "db/queries/chats.hpp"
#include "db/queries/run.hpp"
#include "server/handlers/chats/chats_json.hpp"
#include "server/http/pagination.hpp"

namespace vexo::server::handlers::chats {

namespace {

using Json = nlohmann::json;
using Outcome = std::expected<Json, common::AppError>;
namespace q = db::queries;

constexpr std::string_view kChatsDefaultTitle = "New Chat";

Json chats_success() { return Json{{"success", true}}; }

Outcome chats_list(const db::DbPool& pool, const Pagination& page) {
  // A limit of 20 with an offset of 40 gives the 41st to 60th most recently updated chats.
  auto chats = q::read_list(pool, "SELECT * FROM chats ORDER BY updated_at DESC LIMIT ?1 OFFSET ?2", q::chat_from_row,
                            page.limit, page.offset);
  if (!chats) return std::unexpected(chats.error());
  // The total is informative only: a failed count answers 0 rather than failing the page.
  auto total =
      q::query_optional(pool, "SELECT COUNT(*) FROM chats", [](const db::Statement& s) { return s.column_int64(0); });
  // Started as an array so that an empty page is sent as [] and not as null.
  Json list = Json::array();
  for (const auto& chat : *chats) list.push_back(chat_json(chat));
  return Json{{"chats", std::move(list)}, {"total", total && *total ? **total : 0}};
}

Outcome chats_get(const db::DbPool& pool, std::string_view id) {
  auto chat = q::read_optional(pool, "SELECT * FROM chats WHERE id = ?1", q::chat_from_row, id);
  // Two separate cases: the outer value is missing when the read failed, the inner one when no row
  // has this id.
  if (!chat) return std::unexpected(chat.error());
  if (!*chat) return std::unexpected(common::AppError::not_found());
  return chat_json(**chat);
}

Outcome chats_rename(const db::DbPool& pool, std::string_view id, const std::optional<std::string>& title) {
  // Without a title nothing is written, so updated_at and the chat's place in the list stay as
  // they were.
  if (!title) return chats_success();
  // An UPDATE that matches no row is not an SQL error, which is why an unknown id also ends in
  // success. The new updated_at moves the chat forward in the order used by chats_list.
  auto done = q::execute(pool, "UPDATE chats SET title = ?2, updated_at = unixepoch() WHERE id = ?1", id, *title);
  if (!done) return std::unexpected(done.error());
  return chats_success();
}

Outcome chats_remove(const db::DbPool& pool, std::string_view id) {
  // Two separate statements, messages first: a failure of the second leaves the messages deleted.
  if (auto cleared = q::delete_chat_messages(pool, id); !cleared) return std::unexpected(cleared.error());
  if (auto done = q::execute(pool, "DELETE FROM chats WHERE id = ?1", id); !done) {
    // The chat row still exists after this failure, so sending the same request again can finish
    // the deletion.
    return std::unexpected(done.error());
  }
  return chats_success();
}

}  // namespace

middleware::Answer list_chats(const db::DbPool& pool, std::string_view raw_query) {
  auto page = parse_pagination(raw_query);
  if (!page) return query_rejection_answer(page.error());
  return to_answer(chats_list(pool, *page));
}

middleware::Answer create_chat(const db::DbPool& pool, const RequestBody& body) {
  auto value = read_json_body(body);
  if (!value) return value.error();
  const std::string title = string_member(*value, "title").value_or(std::string(kChatsDefaultTitle));
  // The id is made here, not taken from the client, and the answer is built from the chat the
  // query returns.
  auto chat = q::create_chat(pool, common::random::uuid_v4(), title);
  if (!chat) return error_answer(chat.error());
  return json_answer(chat_json(*chat));
}

middleware::Answer get_chat(const db::DbPool& pool, std::string_view id) { return to_answer(chats_get(pool, id)); }

middleware::Answer update_chat(const db::DbPool& pool, std::string_view id, const RequestBody& body) {
  auto value = read_json_body(body);
  if (!value) return value.error();
  // A title that is missing or not a string arrives as an empty optional, which chats_rename takes
  // as nothing to change.
  return to_answer(chats_rename(pool, id, string_member(*value, "title")));
}

middleware::Answer delete_chat(const db::DbPool& pool, std::string_view id) {
  return to_answer(chats_remove(pool, id));
}

}  // namespace vexo::server::handlers::chats

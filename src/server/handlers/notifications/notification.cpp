/*
 * Answers the notification calls of one signed-in user and registers them by handler name. A
 * registered lambda takes the user id from the call's claims, passes it with any path id to a
 * handler, and the handler runs one query and turns its result into a JSON answer. Reads shape
 * their own bodies, while the three writes share one success-or-error ending. No state is kept
 * between calls.
 */
#include "server/handlers/notifications/notification.hpp"

#include <nlohmann/json.hpp>

#include "db/queries/notifications.hpp"

namespace vexo::server::handlers::notification {

namespace {

using Json = nlohmann::json;
namespace q = db::queries;

// The list route reads no query: always the first page of this size.
constexpr std::int64_t kPageSize = 50;

// A missing text stays in the object as null, so clients find the same keys on every notification.
Json notification_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json notification_json(const q::Notification& n) {
  return Json{{"id", n.id},
              {"userId", n.user_id},
              {"type", n.type},
              {"title", n.title},
              {"body", notification_text(n.body)},
              {"actionUrl", notification_text(n.action_url)},
              {"icon", notification_text(n.icon)},
              {"readAt", n.read_at ? Json(*n.read_at) : Json(nullptr)},
              {"createdAt", n.created_at}};
}

// Shared by the writes, whose queries return no value: either the query's error or the plain
// success body.
middleware::Answer notification_done(const q::QueryResult<void>& result) {
  if (!result) return error_answer(result.error());
  return json_answer(Json{{"success", true}});
}

}  // namespace

middleware::Answer list_notifications(const AppState& state, std::string_view user_id) {
  auto rows = q::list_notifications(state.db, user_id, kPageSize, 0);
  if (!rows) return error_answer(rows.error());
  // Starts as an array, since a default Json is null: a user without notifications gets [] and not
  // null.
  Json list = Json::array();
  for (const auto& row : *rows) list.push_back(notification_json(row));
  return json_answer(Json{{"notifications", std::move(list)}});
}

middleware::Answer unread_count(const AppState& state, std::string_view user_id) {
  const auto count = q::count_unread_notifications(state.db, user_id);
  return json_answer(Json{{"count", count ? *count : 0}});
}

middleware::Answer mark_all_read(const AppState& state, std::string_view user_id) {
  return notification_done(q::mark_all_notifications_read(state.db, user_id));
}

// The query takes the notification id before the user id, the reverse of this signature. Both are
// string views, so the compiler would accept a swap.
middleware::Answer mark_read(const AppState& state, std::string_view user_id, std::string_view id) {
  return notification_done(q::mark_notification_read(state.db, id, user_id));
}

// Passes its ids in the same reversed order as mark_read.
middleware::Answer delete_notification(const AppState& state, std::string_view user_id, std::string_view id) {
  return notification_done(q::delete_notification(state.db, id, user_id));
}

void add_routes(ApiHandlers& table) {
  // These routes sit behind the bearer guard, so the verified caller is always there.
  const auto caller = [](const ApiCall& c) -> std::string_view {
    // The view points into the call's claims, so it must not be kept after the call.
    return c.claims ? std::string_view(c.claims->user_id) : std::string_view();
  };
  // The lambdas capture caller by copy because they outlive add_routes.
  table["handlers::notification::list_notifications"] = [caller](const ApiCall& c) {
    return list_notifications(c.state, caller(c));
  };
  table["handlers::notification::unread_count"] = [caller](const ApiCall& c) {
    return unread_count(c.state, caller(c));
  };
  table["handlers::notification::mark_all_read"] = [caller](const ApiCall& c) {
    return mark_all_read(c.state, caller(c));
  };
  table["handlers::notification::mark_read"] = [caller](const ApiCall& c) {
    return mark_read(c.state, caller(c), c.param("id"));
  };
  table["handlers::notification::delete_notification"] = [caller](const ApiCall& c) {
    return delete_notification(c.state, caller(c), c.param("id"));
  };
}

}  // namespace vexo::server::handlers::notification

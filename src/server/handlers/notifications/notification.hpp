#pragma once
// The signed-in user's in-app notifications. Every statement is also conditioned on the caller's user id,
// so another user's id changes nothing.
#include <string_view>

#include "server/handlers/common/request.hpp"
#include "server/http/api_handler.hpp"

namespace vexo::server::handlers::notification {

// GET /notifications: {"notifications": the 50 newest, read and unread}.
middleware::Answer list_notifications(const AppState& state, std::string_view user_id);
// GET /notifications/unread-count: {"count": n}, 0 when the count cannot be read.
middleware::Answer unread_count(const AppState& state, std::string_view user_id);
// PUT /notifications/read-all, PUT /notifications/{id}/read, DELETE /notifications/{id}: {"success": true}.
middleware::Answer mark_all_read(const AppState& state, std::string_view user_id);
middleware::Answer mark_read(const AppState& state, std::string_view user_id, std::string_view id);
middleware::Answer delete_notification(const AppState& state, std::string_view user_id, std::string_view id);

void add_routes(ApiHandlers& table);

}  // namespace vexo::server::handlers::notification

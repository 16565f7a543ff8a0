#pragma once
// The /user/me routes. The account routes act on the signed-in caller; the profile, terms, preferences and
// permission routes act on the installation's first user (the oldest account), whose rows every reader of
// them (prompt, chat context, entity defaults) also takes.
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/json_record.hpp"
#include "server/handlers/common/request.hpp"
#include "server/http/api_handler.hpp"

namespace vexo::server::handlers::user {

// GET /user/me: {avatarUrl, createdAt, email, id, name, role}; 404 "user not found".
middleware::Answer get_me(const AppState& state, std::string_view user_id);
// PUT /user/me: sets the string members name, email and avatarUrl that are given, then answers like GET.
middleware::Answer update_me(const AppState& state, std::string_view user_id, const RequestBody& body);
// DELETE /user/me: deletes the account with every row that hangs off it.
middleware::Answer delete_me(const AppState& state, std::string_view user_id);
// POST /user/me/change-password {currentPassword, newPassword}: sets the new password and signs out every
// refresh token of the account.
middleware::Answer change_password(const AppState& state, std::string_view user_id, const RequestBody& body);

// GET and PUT /user/me/profile: {"profile": the first user's profile or null}.
middleware::Answer get_profile(const AppState& state);
middleware::Answer update_profile(const AppState& state, const RequestBody& body);
// POST /user/me/accept-terms: stamps the acceptance time.
middleware::Answer accept_terms(const AppState& state);
// GET and PUT /user/me/preferences: the preferences object or null.
middleware::Answer get_preferences(const AppState& state);
middleware::Answer update_preferences(const AppState& state, const RequestBody& body);
// GET /user/me/permissions: {"permissions": the stored text}. PUT takes only an object of booleans.
middleware::Answer get_permissions(const AppState& state);
middleware::Answer update_permissions(const AppState& state, const RequestBody& body);

// A notification switch of a preferences body: a JSON integer within the signed 64-bit range gives 0 (off) or
// 1 (on); absent, another kind or out of range gives nothing. Of a repeated key the last counts.
std::optional<std::int64_t> settings_switch(const common::json_record::Value& body, std::string_view name);

void add_routes(ApiHandlers& table);

}  // namespace vexo::server::handlers::user

// Token refresh: a refresh token is used once. The live row is deleted before a new pair is issued, and the
// pair goes only to the request whose delete removed it, so two uses of one token never both succeed.
#include <nlohmann/json.hpp>

#include "auth/accounts.hpp"
#include "common/json_record.hpp"
#include "db/queries/row_reader.hpp"
#include "db/queries/users.hpp"
#include "server/handlers/auth/auth.hpp"

namespace vexo::server::handlers::auth {

namespace {

namespace jr = common::json_record;
namespace q = db::queries;

struct RefreshBody {
  std::string refresh_token;
};

const jr::Reader<RefreshBody>& refresh_body_reader() {
  static const auto reader =
      jr::record<RefreshBody>("RefreshTokenRequest", {jr::field("refreshToken", &RefreshBody::refresh_token)});
  return reader;
}

std::expected<vexo::auth::AuthTokenResponse, common::AppError> refresh_rotate(const AppState& state,
                                                                              std::string_view refresh_token) {
  const std::string digest = vexo::auth::hex_digest(refresh_token);
  auto owner = q::read_optional(state.db,
                                "SELECT user_id FROM refresh_tokens WHERE token_hash = ?1 "
                                "AND expires_at > strftime('%s','now')",
                                q::first_column<std::string>, digest);
  if (!owner) return std::unexpected(owner.error());
  if (!*owner) return std::unexpected(common::AppError::invalid_token());
  auto user = q::get_user_by_id(state.db, **owner);
  if (!user) return std::unexpected(user.error());
  if (!*user) return std::unexpected(common::AppError::user_not_found());
  auto removed = q::execute_counted(
      state.db, "DELETE FROM refresh_tokens WHERE token_hash = ?1 AND expires_at > strftime('%s','now')", digest);
  if (!removed) return std::unexpected(removed.error());
  // Another request used the token (or it expired) since the look-up.
  if (*removed != 1) return std::unexpected(common::AppError::invalid_token());
  return vexo::auth::issue_tokens(state.config.auth, state.db, (*user)->id, (*user)->email);
}

}  // namespace

middleware::Answer refresh(const AppState& state, const RequestBody& body) {
  auto value = read_json_body(body);
  if (!value) return value.error();
  auto request = refresh_body_reader().read(*value);
  if (!request) return body_shape_rejection(request.error());
  return token_pair_answer(refresh_rotate(state, request->refresh_token));
}

}  // namespace vexo::server::handlers::auth

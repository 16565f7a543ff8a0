/*
 * Reads, edits and deletes the caller's account, changes its password, and fills the handler table
 * for both the account and the settings routes. A handler first decodes the body, if it has one,
 * and refuses a bad one before the database is touched. It then passes the pool and the caller's
 * id to a helper that returns JSON or an AppError, which to_answer turns into the response;
 * delete_me runs its single statement itself. Nothing is kept between requests except the reader
 * for the password body.
 */
#include "server/handlers/user/user.hpp"

#include <nlohmann/json.hpp>

#include "auth/password.hpp"
#include "common/json_record.hpp"
#include "db/queries/users.hpp"

namespace vexo::server::handlers::user {

namespace {

using Json = nlohmann::json;
using Outcome = std::expected<Json, common::AppError>;
namespace jr = common::json_record;
namespace q = db::queries;

// Both members are plain text as the client sent them; only a hash of new_password reaches the
// database.
struct ChangePasswordBody {
  std::string current_password;
  std::string new_password;
};

// The reader is built on the first call and then shared, as initialisation of a function's static
// is thread-safe.
const jr::Reader<ChangePasswordBody>& user_change_password_reader() {
  static const auto reader = jr::record<ChangePasswordBody>(
      "ChangePasswordRequest", {jr::field("currentPassword", &ChangePasswordBody::current_password),
                                jr::field("newPassword", &ChangePasswordBody::new_password)});
  return reader;
}

// Fields are picked by hand, so password_hash stays out of the answer. A missing avatar is sent as
// an explicit null, which keeps the key present.
Json user_json(const q::User& user) {
  return Json{{"id", user.id},     {"email", user.email},
              {"name", user.name}, {"avatarUrl", user.avatar_url ? Json(*user.avatar_url) : Json(nullptr)},
              {"role", user.role}, {"createdAt", user.created_at}};
}

// The result has two layers: the outer one fails on a database error, the inner one is empty when
// no row has this id.
Outcome user_read(const db::DbPool& pool, std::string_view user_id) {
  auto user = q::get_user_by_id(pool, user_id);
  if (!user) return std::unexpected(user.error());
  if (!*user) return std::unexpected(common::AppError::user_not_found());
  return user_json(**user);
}

Outcome user_update(const db::DbPool& pool, std::string_view user_id, const jr::Value& body) {
  // COALESCE keeps the stored column when its parameter is NULL. With {"name":"Ana"} only ?2 has a
  // value, so email and avatar_url stay as they are. For the same reason this statement can
  // replace an avatar but never set it back to NULL.
  auto updated =
      q::execute(pool,
                 "UPDATE users SET name = COALESCE(?2, name), email = COALESCE(?3, email), "
                 "avatar_url = COALESCE(?4, avatar_url), updated_at = strftime('%s','now') WHERE id = ?1",
                 user_id, string_member(body, "name"), string_member(body, "email"), string_member(body, "avatarUrl"));
  if (!updated) return std::unexpected(updated.error());
  // An UPDATE that matches no row is no error in SQL, so an unknown id comes out here as
  // user_not_found.
  return user_read(pool, user_id);
}

Outcome user_change_password(const db::DbPool& pool, std::string_view user_id, const ChangePasswordBody& request) {
  auto user = q::get_user_by_id(pool, user_id);
  if (!user) return std::unexpected(user.error());
  if (!*user) return std::unexpected(common::AppError::user_not_found());
  if (!vexo::auth::password::verify(request.current_password, (*user)->password_hash)) {
    return std::unexpected(common::AppError::invalid_credentials());
  }
  // Password hashing is slow by design, so it is done before the transaction starts and does not
  // hold up other writers.
  auto hashed = vexo::auth::password::hash(request.new_password);
  if (!hashed) return std::unexpected(common::AppError::message("failed to hash password: " + hashed.error()));
  auto conn = db::get_conn(pool);
  if (!conn) return std::unexpected(conn.error());
  // Immediate takes SQLite's write lock at the start instead of at the first write. The new hash
  // and the removal of the refresh tokens belong together, so each early return below leaves
  // before the commit.
  auto transaction = conn->get().transaction(db::TransactionMode::Immediate);
  if (!transaction) return std::unexpected(q::database_error(transaction.error()));
  // Uses the connection that holds the transaction; a call through the pool could run on another
  // one, outside it. Clearing the reset columns also ends a password reset that was still pending.
  auto stored = q::execute_on(conn->get(),
                              "UPDATE users SET password_hash = ?2, password_reset_token = NULL, "
                              "password_reset_expires = NULL, updated_at = strftime('%s','now') WHERE id = ?1",
                              user_id, *hashed);
  if (!stored) return std::unexpected(stored.error());
  // Whoever learnt the old password may hold refresh tokens: the change signs them all out.
  if (auto revoked = q::delete_user_refresh_tokens_on(conn->get(), user_id); !revoked) {
    return std::unexpected(revoked.error());
  }
  // Success is reported only after the commit, since until then neither write is lasting.
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(q::database_error(committed.error()));
  }
  return Json{{"success", true}};
}

}  // namespace

middleware::Answer get_me(const AppState& state, std::string_view user_id) {
  return to_answer(user_read(state.db, user_id));
}

middleware::Answer update_me(const AppState& state, std::string_view user_id, const RequestBody& body) {
  auto value = read_json_body(body);
  if (!value) return value.error();
  return to_answer(user_update(state.db, user_id, *value));
}

middleware::Answer delete_me(const AppState& state, std::string_view user_id) {
  // The statement names only the users table, so dependent rows go by the schema's own delete
  // rules. Deleting an id that has no row is no error in SQL.
  if (auto deleted = q::execute(state.db, "DELETE FROM users WHERE id = ?1", user_id); !deleted) {
    return error_answer(deleted.error());
  }
  return json_answer(Json{{"success", true}});
}

middleware::Answer change_password(const AppState& state, std::string_view user_id, const RequestBody& body) {
  auto value = read_json_body(body);
  if (!value) return value.error();
  // Valid JSON is not enough: this second step checks the two named members, and a mismatch gets
  // its own kind of refusal.
  auto request = user_change_password_reader().read(*value);
  if (!request) return body_shape_rejection(request.error());
  return to_answer(user_change_password(state.db, user_id, *request));
}

void add_routes(ApiHandlers& table) {
  // The account routes sit behind the bearer guard, so the verified caller is always there.
  const auto caller = [](const ApiCall& c) -> std::string_view {
    // The view borrows from the claims of the call, so it must not be kept after the handler
    // returns.
    return c.claims ? std::string_view(c.claims->user_id) : std::string_view();
  };
  const auto body_of = [](const ApiCall& c) { return RequestBody{c.content_type, c.body}; };
  // The lambdas capture caller and body_of by copy because the table's handlers run after this
  // function has returned, when references to its locals would dangle.
  table["handlers::user::get_me"] = [caller](const ApiCall& c) { return get_me(c.state, caller(c)); };
  table["handlers::user::update_me"] = [=](const ApiCall& c) { return update_me(c.state, caller(c), body_of(c)); };
  table["handlers::user::delete_me"] = [caller](const ApiCall& c) { return delete_me(c.state, caller(c)); };
  table["handlers::user::change_password"] = [=](const ApiCall& c) {
    return change_password(c.state, caller(c), body_of(c));
  };
  // From here on no caller id is passed: the settings handlers find their user row themselves.
  table["handlers::user::get_profile"] = [](const ApiCall& c) { return get_profile(c.state); };
  table["handlers::user::update_profile"] = [=](const ApiCall& c) { return update_profile(c.state, body_of(c)); };
  table["handlers::user::accept_terms"] = [](const ApiCall& c) { return accept_terms(c.state); };
  table["handlers::user::get_preferences"] = [](const ApiCall& c) { return get_preferences(c.state); };
  table["handlers::user::update_preferences"] = [=](const ApiCall& c) {
    return update_preferences(c.state, body_of(c));
  };
  table["handlers::user::get_permissions"] = [](const ApiCall& c) { return get_permissions(c.state); };
  table["handlers::user::update_permissions"] = [=](const ApiCall& c) {
    return update_permissions(c.state, body_of(c));
  };
}

}  // namespace vexo::server::handlers::user

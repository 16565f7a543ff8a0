/*
 * Serves the first-run steps: report the setup marker, create an administrator, read or change the
 * agent profile, and write the marker. Each handler reads its input, calls the query, account or
 * config layer, and returns an error answer at the first failure it does not deliberately ignore.
 * Nothing is kept in memory between calls; progress lives in the database and the marker.
 * complete_setup needs an account to exist first, so it normally follows create_admin. add_routes
 * binds the handlers to their table keys.
 */
#include "server/handlers/auth/setup.hpp"

#include <nlohmann/json.hpp>

#include "auth/accounts.hpp"
#include "config/defaults.hpp"
#include "db/queries/settings.hpp"
#include "db/queries/users.hpp"
#include "server/handlers/agent/agent_profile_json.hpp"
#include "server/handlers/auth/auth_answers.hpp"

namespace vexo::server::handlers::setup {

namespace {

using Json = nlohmann::json;
using Outcome = std::expected<Json, common::AppError>;
namespace q = db::queries;

// Both personality routes end here, so a change answers with the same shape as a read.
Outcome setup_personality_json(const db::DbPool& pool) {
  auto profile = q::get_agent_profile(pool);
  if (!profile) return std::unexpected(profile.error());
  return agent::profile_json(*profile);
}

}  // namespace

middleware::Answer setup_status() {
  // A check that gives no value counts as false, so a failure to look looks the same to the client
  // as setup not yet done.
  const auto complete = config::defaults::is_setup_complete();
  return json_answer(Json{{"setupComplete", complete && *complete}});
}

// The body, then email, then password are checked before create_account runs, so a request refused
// for its shape writes nothing.
middleware::Answer create_admin(const AppState& state, const RequestBody& body, bool signed_in) {
  auto value = read_json_body(body);
  if (!value) return value.error();
  const auto email = string_member(*value, "email");
  if (!email) return error_answer(common::AppError::validation("email required"));
  const auto password = string_member(*value, "password");
  if (!password) return error_answer(common::AppError::validation("password required"));
  const std::string name = string_member(*value, "name").value_or("Admin");
  // The role is fixed here and not read from the body. Without a signed-in caller first_run_only
  // is true, which leaves it to the account rules to refuse the request once first run is over.
  const vexo::auth::NewAccount account{.email = *email,
                                       .password = *password,
                                       .name = name,
                                       .role = "admin",
                                       .first_run_only = !signed_in,
                                       .sole_admin = true};
  auto pair = vexo::auth::create_account(state.config.auth, state.db, account);
  if (!pair) return auth::account_error_answer(pair.error());
  return json_answer(Json{{"success", true}, {"token", pair->token}});
}

middleware::Answer complete_setup(const AppState& state) {
  const auto accounts = q::count_users(state.db);
  // A failed count is treated like zero accounts: the marker is not written unless at least one
  // user is known to exist.
  if (!accounts || *accounts == 0) return error_answer(common::AppError::validation("Create an admin user first"));
  if (auto marked = config::defaults::mark_setup_complete(); !marked) {
    // The message is kept, but the error is given the config kind.
    return error_answer(common::AppError::config(marked.error().message()));
  }
  return json_answer(Json{{"success", true}});
}

middleware::Answer get_personality(const AppState& state) {
  // A missing row is recreated with its defaults; when that fails the read below says what is wrong.
  (void)q::ensure_agent_profile(state.db);
  return to_answer(setup_personality_json(state.db));
}

middleware::Answer update_personality(const AppState& state, const RequestBody& body) {
  auto value = read_json_body(body);
  if (!value) return value.error();
  (void)q::ensure_agent_profile(state.db);
  // A text missing from the body leaves its member empty, which marks it as not given rather than
  // as cleared.
  q::AgentProfileUpdate update;
  update.name = string_member(*value, "name");
  update.personality_preset = string_member(*value, "personalityPreset");
  update.custom_personality = string_member(*value, "customPersonality");
  update.emoji = string_member(*value, "emoji");
  update.creature = string_member(*value, "creature");
  update.vibe = string_member(*value, "vibe");
  update.role = string_member(*value, "role");
  update.avatar = string_member(*value, "avatar");
  if (auto updated = q::update_agent_profile(state.db, update); !updated) return error_answer(updated.error());
  // The profile is read again, so the answer shows what is stored instead of echoing the request.
  return to_answer(setup_personality_json(state.db));
}

void add_routes(ApiHandlers& table) {
  table["handlers::setup::setup_status"] = [](const ApiCall&) { return setup_status(); };
  // Only the presence of claims matters here; their content, such as the caller's role, is not
  // passed on.
  table["handlers::setup::create_admin"] = [](const ApiCall& c) {
    return create_admin(c.state, RequestBody{c.content_type, c.body}, c.claims.has_value());
  };
  table["handlers::setup::complete_setup"] = [](const ApiCall& c) { return complete_setup(c.state); };
  table["handlers::setup::get_personality"] = [](const ApiCall& c) { return get_personality(c.state); };
  table["handlers::setup::update_personality"] = [](const ApiCall& c) {
    return update_personality(c.state, RequestBody{c.content_type, c.body});
  };
}

}  // namespace vexo::server::handlers::setup

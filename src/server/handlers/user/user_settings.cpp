// The installation's human as the agent knows them: profile, terms, preferences and tool permissions, all
// rows of the first user (the oldest account), created on first write.
#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "db/queries/user_preferences.hpp"
#include "db/queries/user_profile.hpp"
#include "db/queries/users.hpp"
#include "server/handlers/user/user.hpp"

namespace vexo::server::handlers::user {

namespace {

using Json = nlohmann::json;
using Outcome = std::expected<Json, common::AppError>;
namespace jr = common::json_record;
namespace q = db::queries;

constexpr std::string_view kPermissionsRefusal = "permissions must be an object of booleans";

// Absent values become an explicit null, so the answers have the same keys whether or not a column
// is filled.
Json settings_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json settings_integer(const std::optional<std::int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

// A NULL onboarding_completed counts as not completed, like 0. toolPermissions goes out as the
// stored text, a JSON string and not a nested object.
Json settings_profile_json(const q::UserProfile& p) {
  return Json{{"userId", p.user_id},
              {"displayName", settings_text(p.display_name)},
              {"bio", settings_text(p.bio)},
              {"location", settings_text(p.location)},
              {"timezone", settings_text(p.timezone)},
              {"occupation", settings_text(p.occupation)},
              {"interests", settings_text(p.interests)},
              {"communicationStyle", settings_text(p.communication_style)},
              {"goals", settings_text(p.goals)},
              {"context", settings_text(p.context)},
              {"onboardingCompleted", p.onboarding_completed.value_or(0) != 0},
              {"onboardingStep", settings_text(p.onboarding_step)},
              {"toolPermissions", settings_text(p.tool_permissions)},
              {"termsAcceptedAt", settings_integer(p.terms_accepted_at)},
              {"createdAt", p.created_at},
              {"updatedAt", p.updated_at}};
}

// The switches are stored as integers and shown as booleans, whereas settings_switch takes
// integers from a request.
Json settings_preferences_json(const q::UserPreferencesRow& p) {
  return Json{{"userId", p.user_id},
              {"emailNotifications", p.email_notifications != 0},
              {"marketingEmails", p.marketing_emails != 0},
              {"timezone", p.timezone},
              {"language", p.language},
              {"theme", p.theme},
              {"updatedAt", p.updated_at},
              {"inappNotifications", p.inapp_notifications != 0}};
}

// Having no profile row yet is a normal result, {"profile": null}; only a failed query is an
// error.
Outcome settings_profile(const db::DbPool& pool) {
  auto profile = q::get_user_profile(pool);
  if (!profile) return std::unexpected(profile.error());
  return Json{{"profile", *profile ? settings_profile_json(**profile) : Json(nullptr)}};
}

// Unlike the profile, the object is not wrapped in a named member, so without a row the whole
// answer is null.
Outcome settings_preferences(const db::DbPool& pool) {
  auto preferences = q::get_user_preferences(pool);
  if (!preferences) return std::unexpected(preferences.error());
  return *preferences ? settings_preferences_json(**preferences) : Json(nullptr);
}

// A member that is a JSON boolean.
std::optional<bool> settings_boolean(const jr::Value& body, std::string_view name) {
  if (body.kind != jr::Value::Kind::Object) return std::nullopt;
  // Walks backwards so that the last of a repeated key decides, and testing before the decrement
  // keeps the unsigned index valid for an empty object. If the last one is of another kind the
  // result is nothing, even if an earlier one was a boolean.
  for (std::size_t i = body.keys.size(); i-- > 0;) {
    if (body.keys[i].text != name) continue;
    if (body.items[i].kind != jr::Value::Kind::Boolean) return std::nullopt;
    return body.items[i].boolean;
  }
  return std::nullopt;
}

Outcome settings_update_profile(const db::DbPool& pool, const jr::Value& body) {
  // The condition tests whether the member was given, not its value: false also enters the block
  // and is written. This write is separate from the one below, with no transaction here to join
  // them.
  if (const auto completed = settings_boolean(body, "onboardingCompleted")) {
    auto user = q::ensure_local_user(pool);
    if (!user) return std::unexpected(user.error());
    if (auto set = q::set_onboarding_completed(pool, *user, *completed); !set) return std::unexpected(set.error());
  }
  // Members that are absent or not strings stay empty in the update. onboardingStep,
  // toolPermissions and termsAcceptedAt appear in the profile answer but are not taken from this
  // body; permissions and terms have their own routes.
  q::UserProfileUpdate update;
  update.display_name = string_member(body, "displayName");
  update.bio = string_member(body, "bio");
  update.location = string_member(body, "location");
  update.timezone = string_member(body, "timezone");
  update.occupation = string_member(body, "occupation");
  update.interests = string_member(body, "interests");
  update.communication_style = string_member(body, "communicationStyle");
  update.goals = string_member(body, "goals");
  update.context = string_member(body, "context");
  // Runs whether or not the block above did, so a body with only text members gets its user row
  // too.
  auto user = q::ensure_local_user(pool);
  if (!user) return std::unexpected(user.error());
  if (auto written = q::update_user_profile(pool, *user, update); !written) return std::unexpected(written.error());
  return settings_profile(pool);
}

// The given preferences of the first user, one statement each; the first failure ends the writes, earlier
// ones stay.
std::expected<void, common::AppError> settings_write_preferences(const db::DbPool& pool, const jr::Value& body) {
  // Pairs each preference with its value from the body, so the loops below can skip what was not
  // given. A new text preference needs an entry here as well as its enum value.
  const std::pair<q::TextPreference, std::optional<std::string>> texts[] = {
      {q::TextPreference::Theme, string_member(body, "theme")},
      {q::TextPreference::Language, string_member(body, "language")},
      {q::TextPreference::Timezone, string_member(body, "timezone")}};
  const std::pair<q::SwitchPreference, std::optional<std::int64_t>> switches[] = {
      {q::SwitchPreference::EmailNotifications, settings_switch(body, "emailNotifications")},
      {q::SwitchPreference::InappNotifications, settings_switch(body, "inappNotifications")}};
  auto conn = db::get_conn(pool);
  if (!conn) return std::unexpected(conn.error());
  auto user = q::ensure_local_user(pool);
  if (!user) return std::unexpected(user.error());
  // Comes before both loops so that the preferences row is in place when the first value is set.
  // It runs even if the body gives no preference at all.
  if (auto ensured = q::ensure_user_preferences(conn->get(), *user); !ensured) return ensured;
  for (const auto& [preference, value] : texts) {
    if (!value) continue;
    if (auto set = q::set_user_preference(conn->get(), preference, *value, *user); !set) return set;
  }
  // The values are already reduced to 0 or 1 by settings_switch. An off switch is an optional
  // holding 0, which is not empty, so it is written and not skipped.
  for (const auto& [preference, value] : switches) {
    if (!value) continue;
    if (auto set = q::set_user_preference(conn->get(), preference, *value, *user); !set) return set;
  }
  return {};
}

// Only an object of booleans is stored: the tool registry reads this map, and a shape it cannot read would
// be dropped whole, lifting every restriction in it.
Outcome settings_update_permissions(const db::DbPool& pool, std::string_view body) {
  // With exceptions turned off, unreadable text yields a discarded value, which is not an object
  // and so falls under the same refusal.
  const Json parsed = Json::parse(body, nullptr, false);
  // One value of another kind refuses the whole map: {"a":true,"b":1} stores nothing. An empty
  // object passes, because all_of is true for an empty range, and replaces the stored map with {}.
  const bool usable = parsed.is_object() &&
                      std::all_of(parsed.begin(), parsed.end(), [](const Json& value) { return value.is_boolean(); });
  if (!usable) return std::unexpected(common::AppError::validation(std::string(kPermissionsRefusal)));
  auto user = q::ensure_local_user(pool);
  if (!user) return std::unexpected(user.error());
  // Stores the parsed value written out again, not the client's bytes, so spacing is dropped and a
  // repeated key is kept once.
  if (auto stored = q::set_tool_permissions(pool, *user, parsed.dump()); !stored) {
    return std::unexpected(stored.error());
  }
  return Json{{"success", true}};
}

}  // namespace

// Only whether the number is zero matters in the end, but the kind and range checks come first, so
// 1.5, true or "1" is ignored instead of being read as on.
std::optional<std::int64_t> settings_switch(const common::json_record::Value& body, std::string_view name) {
  if (body.kind != common::json_record::Value::Kind::Object) return std::nullopt;
  for (std::size_t i = body.keys.size(); i-- > 0;) {
    if (body.keys[i].text != name) continue;
    const auto& item = body.items[i];
    if (item.kind != common::json_record::Value::Kind::Integer) return std::nullopt;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative side reaches one further: -9223372036854775808 has magnitude kMax + 1 and is
    // accepted, while the same magnitude without the sign is refused.
    if (item.magnitude > kMax + (item.negative ? 1 : 0)) return std::nullopt;
    // Any other number counts as on, so 5 and -5 both give 1.
    return item.magnitude == 0 ? 0 : 1;
  }
  return std::nullopt;
}

middleware::Answer get_profile(const AppState& state) { return to_answer(settings_profile(state.db)); }

middleware::Answer update_profile(const AppState& state, const RequestBody& body) {
  auto value = read_json_body(body);
  if (!value) return value.error();
  return to_answer(settings_update_profile(state.db, *value));
}

middleware::Answer accept_terms(const AppState& state) {
  // Gets the user row first, so the terms can be accepted before any other setting has been
  // written.
  auto user = q::ensure_local_user(state.db);
  if (!user) return error_answer(user.error());
  if (auto accepted = q::accept_terms(state.db, *user); !accepted) return error_answer(accepted.error());
  return json_answer(Json{{"success", true}});
}

middleware::Answer get_preferences(const AppState& state) { return to_answer(settings_preferences(state.db)); }

middleware::Answer update_preferences(const AppState& state, const RequestBody& body) {
  auto value = read_json_body(body);
  if (!value) return value.error();
  if (auto written = settings_write_preferences(state.db, *value); !written) return error_answer(written.error());
  // Answers with the stored row, read again, so preferences that were ignored show their unchanged
  // values.
  return to_answer(settings_preferences(state.db));
}

middleware::Answer get_permissions(const AppState& state) {
  auto profile = q::get_user_profile(state.db);
  if (!profile) return error_answer(profile.error());
  // Stands in when there is no profile row or its permissions column is NULL. The member is text
  // holding JSON: after a PUT of {"a":true} the client gets the string {"a":true} and has to parse
  // it.
  std::string text = "{}";
  if (*profile && (*profile)->tool_permissions) text = *(*profile)->tool_permissions;
  return json_answer(Json{{"permissions", text}});
}

middleware::Answer update_permissions(const AppState& state, const RequestBody& body) {
  // This read only decides whether the body is acceptable. The helper then parses the raw bytes
  // again, because it checks and stores an nlohmann value.
  auto value = read_json_body(body);
  if (!value) return value.error();
  return to_answer(settings_update_permissions(state.db, body.bytes));
}

}  // namespace vexo::server::handlers::user

/*
 * Lists, creates, reads, changes and deletes stored provider profiles. The public functions parse
 * the body where there is one and pass it to a helper, which runs the queries and returns JSON or
 * an error. Every successful create, update or delete reloads the live providers after its writes,
 * because the reload reads the profiles from the database. All profiles leave through
 * provider_json, so the routes show the same members.
 */
#include "server/handlers/providers/providers.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/json_generic.hpp"
#include "common/random.hpp"
#include "server/handlers/common/body_members.hpp"
#include "server/handlers/providers/provider_reload.hpp"

namespace vexo::server::handlers::provider {

namespace {

using Json = nlohmann::json;
using Outcome = std::expected<Json, common::AppError>;
using common::json_record::Value;
namespace q = db::queries;

// Used when a new profile gives no priority, and on an update when neither the body nor the stored
// row has one.
constexpr std::int64_t kDefaultPriority = 50;

template <class T>
Json providers_nullable(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The view borrows the text, so the optional passed in must outlive the query call. Callers keep
// theirs in named variables for this reason.
std::optional<std::string_view> providers_view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// The stored metadata as an object: anything that is not exactly one JSON object reads as an empty one.
Json providers_stored_metadata(const std::optional<std::string>& stored) {
  if (!stored) return Json::object();
  // Text that does not parse gives a discarded value instead of an exception, and that is not an
  // object either.
  auto parsed = Json::parse(*stored, nullptr, false);
  return parsed.is_object() ? parsed : Json::object();
}

// The merged metadata text of an update: body entries replace stored ones whole, nothing stored is removed,
// and an empty result is NULL.
std::optional<std::string> providers_merged_metadata(const std::optional<std::string>& stored, const Value& body) {
  Json merged = providers_stored_metadata(stored);
  const Value* given = any_member(body, "metadata");
  if (given != nullptr && given->kind == Value::Kind::Object) {
    // Kept in a variable because items() refers to it throughout the loop. The merge is one level
    // deep: stored {"a": {"x": 1}, "b": 2} with a body of {"a": {"y": 3}} gives {"a": {"y": 3},
    // "b": 2}.
    const Json entries = common::json_record::to_generic(*given);
    for (const auto& [key, value] : entries.items()) merged[key] = value;
  }
  if (merged.empty()) return std::nullopt;
  // The replace handler turns invalid UTF-8 into the replacement character, where the default
  // handler would throw.
  return merged.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Outcome providers_list(const AppState& state) {
  auto profiles = q::list_auth_profiles(state.db);
  if (!profiles) return std::unexpected(profiles.error());
  Json list = Json::array();
  for (const auto& profile : *profiles) list.push_back(provider_json(profile));
  return Json{{"profiles", std::move(list)}};
}

// Only name and provider are required. A missing API key is stored as an empty text, while a
// missing model, address, auth type or metadata is passed on as absent.
Outcome providers_create(const AppState& state, const Value& body) {
  const auto name = string_member(body, "name");
  if (!name) return std::unexpected(common::AppError::validation("name required"));
  const auto type = string_member(body, "provider");
  if (!type) return std::unexpected(common::AppError::validation("provider required"));
  const auto model = string_member(body, "model");
  const auto base_url = string_member(body, "baseUrl");
  const auto auth_type = string_member(body, "authType");
  std::optional<std::string> metadata;
  // Metadata of any JSON kind is stored here as given. A later update merges only into an object,
  // so any other kind then counts as empty.
  if (const Value* given = any_member(body, "metadata")) {
    metadata = common::json_record::to_generic(*given).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  auto created = q::create_auth_profile(
      state.db, common::random::uuid_v4(), *name, *type, string_member(body, "apiKey").value_or(""),
      providers_view(model), providers_view(base_url), int64_member(body, "priority").value_or(kDefaultPriority),
      providers_view(auth_type), providers_view(metadata));
  if (!created) return std::unexpected(created.error());
  reload_providers(state);
  return provider_json(*created);
}

Outcome providers_get(const AppState& state, std::string_view id) {
  auto profile = q::get_auth_profile(state.db, id);
  if (!profile) return std::unexpected(profile.error());
  // The query succeeded but found no row, which is a different case from the query error above.
  if (!*profile) return std::unexpected(common::AppError::not_found());
  return provider_json(**profile);
}

// A partial update: the stored row is read first, and what the body leaves out is written back
// with its old value. The provider type is not read from the body, so it cannot be changed here.
Outcome providers_update(const AppState& state, std::string_view id, const Value& body) {
  auto stored = q::get_auth_profile(state.db, id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::unexpected(common::AppError::not_found());
  // A reference into stored, which therefore has to stay alive and unchanged until the write is
  // done.
  const q::AuthProfile& old = **stored;
  const std::string name = string_member(body, "name").value_or(old.name);
  const std::string api_key = string_member(body, "apiKey").value_or(old.api_key);
  auto model = string_member(body, "model");
  // Falling back to the stored value means a stored model is never reset to NULL here; the same
  // goes for the address and auth type below.
  if (!model) model = old.model;
  auto base_url = string_member(body, "baseUrl");
  if (!base_url) base_url = old.base_url;
  auto auth_type = string_member(body, "authType");
  if (!auth_type) auth_type = old.auth_type;
  // The body comes first, then the stored priority, then the default. A stored NULL thus becomes
  // 50 on the first update that names no priority.
  const std::int64_t priority = int64_member(body, "priority").value_or(old.priority.value_or(kDefaultPriority));
  const auto metadata = providers_merged_metadata(old.metadata, body);
  auto written = q::update_auth_profile(state.db, id, name, api_key, providers_view(model), providers_view(base_url),
                                        priority, providers_view(auth_type), providers_view(metadata));
  if (!written) return std::unexpected(written.error());
  // The active flag has its own statement, which runs only when the body gives it and the main
  // write succeeded.
  if (const auto active = bool_member(body, "isActive")) {
    auto switched = q::set_auth_profile_active(state.db, id, *active ? 1 : 0);
    if (!switched) return std::unexpected(switched.error());
  }
  reload_providers(state);
  // Read again so that the answer shows the row as it is after both writes.
  auto reread = q::get_auth_profile(state.db, id);
  if (!reread) return std::unexpected(reread.error());
  // The row can have been deleted since the update; the answer is then null and not an error.
  if (!*reread) return Json(nullptr);
  return provider_json(**reread);
}

// Makes no lookup first, so unlike get and update it raises no not_found of its own.
Outcome providers_delete(const AppState& state, std::string_view id) {
  auto deleted = q::delete_auth_profile(state.db, id);
  if (!deleted) return std::unexpected(deleted.error());
  reload_providers(state);
  return Json{{"success", true}};
}

}  // namespace

// The API key has no member here, so no answer built from this contains it; keep that in mind when
// adding fields. Metadata goes out as the stored text, not as a parsed object. A NULL active flag
// reads as inactive.
Json provider_json(const q::AuthProfile& profile) {
  return Json{{"id", profile.id},
              {"name", profile.name},
              {"provider", profile.provider},
              {"model", providers_nullable(profile.model)},
              {"baseUrl", providers_nullable(profile.base_url)},
              {"priority", providers_nullable(profile.priority)},
              {"isActive", profile.is_active.value_or(0) != 0},
              {"cooldownUntil", providers_nullable(profile.cooldown_until)},
              {"lastUsedAt", providers_nullable(profile.last_used_at)},
              {"usageCount", providers_nullable(profile.usage_count)},
              {"errorCount", providers_nullable(profile.error_count)},
              {"metadata", providers_nullable(profile.metadata)},
              {"createdAt", profile.created_at},
              {"updatedAt", profile.updated_at},
              {"authType", providers_nullable(profile.auth_type)}};
}

middleware::Answer list_providers(const AppState& state) { return to_answer(providers_list(state)); }

middleware::Answer create_provider(const AppState& state, const RequestBody& body) {
  auto value = read_json_body(body);
  if (!value) return value.error();
  return to_answer(providers_create(state, *value));
}

middleware::Answer get_provider(const AppState& state, std::string_view id) {
  return to_answer(providers_get(state, id));
}

middleware::Answer update_provider(const AppState& state, std::string_view id, const RequestBody& body) {
  auto value = read_json_body(body);
  if (!value) return value.error();
  return to_answer(providers_update(state, id, *value));
}

middleware::Answer delete_provider(const AppState& state, std::string_view id) {
  return to_answer(providers_delete(state, id));
}

}  // namespace vexo::server::handlers::provider

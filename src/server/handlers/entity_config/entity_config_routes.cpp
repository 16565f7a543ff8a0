/*
 * Reads, changes and resets one entity's overrides, which are laid over shared defaults. A read
 * gathers the defaults, fetches the entity's row and resolves both into one configuration. A
 * change writes the row first and then takes the same read path, so its answer shows the
 * configuration as it resolves after the write. A reset deletes the row and answers with a fixed
 * message. Errors travel as AppError until the public handlers turn them into answers.
 */
#include "server/handlers/entity_config/entity_config_routes.hpp"

#include <nlohmann/json.hpp>

#include "db/queries/entity_config.hpp"
#include "server/chat/entity_config.hpp"

namespace vexo::server::handlers::entity_config {

namespace {

using Json = nlohmann::json;
using Outcome = std::expected<Json, common::AppError>;
namespace q = db::queries;

// The match is exact, so "Main" or an empty type is refused.
bool entity_type_known(std::string_view type) { return type == "main" || type == "role" || type == "channel"; }

Outcome entity_resolved(const db::DbPool& pool, std::string_view entity_type, std::string_view entity_id) {
  auto defaults = gather_entity_defaults(pool);
  if (!defaults) return std::unexpected(defaults.error());
  auto row = q::get_entity_config(pool, entity_type, entity_id);
  if (!row) return std::unexpected(row.error());
  const auto config = EntityConfig::resolve(entity_type, entity_id, *row, defaults->heartbeat_interval_minutes,
                                            defaults->permissions, defaults->heartbeat_content);
  return Json{{"config", Json(config)}};
}

Outcome entity_update(const db::DbPool& pool, std::string_view entity_type, std::string_view entity_id,
                      std::string_view body) {
  // Checked ahead of the write, so an unknown type is refused before the store is touched.
  if (!entity_type_known(entity_type)) {
    return std::unexpected(common::AppError::validation("entity_type must be main, role, or channel"));
  }
  // With exceptions switched off, text that is not JSON would give a discarded value here instead
  // of a throw; update_entity_config has already refused such bodies.
  if (auto stored = q::upsert_entity_config(pool, entity_type, entity_id, Json::parse(body, nullptr, false)); !stored) {
    return std::unexpected(stored.error());
  }
  return entity_resolved(pool, entity_type, entity_id);
}

}  // namespace

middleware::Answer get_entity_config(const AppState& state, std::string_view entity_type, std::string_view entity_id) {
  return to_answer(entity_resolved(state.db, entity_type, entity_id));
}

middleware::Answer update_entity_config(const AppState& state, std::string_view entity_type, std::string_view entity_id,
                                        const RequestBody& body) {
  // The shared reader refuses what is not JSON; the store reads the same bytes as a generic value.
  if (auto value = read_json_body(body); !value) return value.error();
  // The view of the body's bytes is used only during this call, while the request still holds
  // them.
  return to_answer(entity_update(state.db, entity_type, entity_id, body.bytes));
}

middleware::Answer delete_entity_config(const AppState& state, std::string_view entity_type,
                                        std::string_view entity_id) {
  if (auto deleted = q::delete_entity_config(state.db, entity_type, entity_id); !deleted) {
    return error_answer(deleted.error());
  }
  return json_answer(Json{{"message", "Config reset"}});
}

// The handlers capture nothing: state, route parameters and body all come with each call, so the
// table can outlive this function.
void add_routes(ApiHandlers& table) {
  table["handlers::entity_config::get_entity_config"] = [](const ApiCall& c) {
    return get_entity_config(c.state, c.param("entity_type"), c.param("entity_id"));
  };
  table["handlers::entity_config::update_entity_config"] = [](const ApiCall& c) {
    return update_entity_config(c.state, c.param("entity_type"), c.param("entity_id"),
                                RequestBody{c.content_type, c.body});
  };
  table["handlers::entity_config::delete_entity_config"] = [](const ApiCall& c) {
    return delete_entity_config(c.state, c.param("entity_type"), c.param("entity_id"));
  };
}

}  // namespace vexo::server::handlers::entity_config

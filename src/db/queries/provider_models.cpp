/*
 * Stores the list of models each provider offers, mixing seeded facts such as prices and context
 * window with choices such as is_active and preferred. upsert_provider_model refreshes the facts
 * and leaves the choices of an existing row alone, while the two setters change one choice by row
 * id. deactivate_stale_provider_models switches off seeded models that are no longer in a given
 * list, and does not delete them.
 */
#include "db/queries/provider_models.hpp"

#include <utility>

#include "db/queries/row_reader.hpp"

namespace vexo::db::queries {

QueryResult<ProviderModelRow> provider_model_from_row(const Statement& row) {
  RowReader r(row);
  ProviderModelRow out;
  r.get("id", out.id);
  r.get("provider", out.provider);
  r.get("model_id", out.model_id);
  r.get("display_name", out.display_name);
  r.get("is_active", out.is_active);
  r.get("is_default", out.is_default);
  r.get("context_window", out.context_window);
  r.get("input_price", out.input_price);
  r.get("output_price", out.output_price);
  r.get("capabilities", out.capabilities);
  r.get("kind", out.kind);
  r.get("preferred", out.preferred);
  r.get("seeded_version", out.seeded_version);
  r.get("created_at", out.created_at);
  r.get("updated_at", out.updated_at);
  return finish_row(r, std::move(out));
}

QueryResult<std::vector<ProviderModelRow>> list_provider_models(const DbPool& pool) {
  // SELECT * works with the mapper because it looks columns up by name, so their order in the
  // table does not matter.
  return read_list(pool, "SELECT * FROM provider_models ORDER BY provider, display_name", provider_model_from_row);
}

QueryResult<std::optional<ProviderModelRow>> get_provider_model(const DbPool& pool, std::string_view provider,
                                                                std::string_view model_id) {
  return read_optional(pool, "SELECT * FROM provider_models WHERE provider = ?1 AND model_id = ?2",
                       provider_model_from_row, provider, model_id);
}

QueryResult<void> set_provider_model_active(const DbPool& pool, std::string_view id, std::int64_t active) {
  return execute(pool, "UPDATE provider_models SET is_active = ?2, updated_at = unixepoch() WHERE id = ?1", id, active);
}

QueryResult<void> set_provider_model_preferred(const DbPool& pool, std::string_view id, std::int64_t preferred) {
  return execute(pool, "UPDATE provider_models SET preferred = ?2, updated_at = unixepoch() WHERE id = ?1", id,
                 preferred);
}

QueryResult<void> upsert_provider_model(const DbPool& pool, const ProviderModelSeed& model) {
  // A new row starts active, neither default nor preferred. On a conflict, excluded stands for the
  // values offered by the insert; id, is_active, is_default, preferred and created_at are missing
  // from the SET list, so a model that was switched off stays off when it is seeded again.
  return execute(pool,
                 "INSERT INTO provider_models (id, provider, model_id, display_name, is_active, is_default, "
                 "context_window, input_price, output_price, capabilities, kind, preferred, seeded_version, "
                 "created_at, updated_at) "
                 "VALUES (?1, ?2, ?3, ?4, 1, 0, ?5, ?6, ?7, ?8, ?9, 0, ?10, unixepoch(), unixepoch()) "
                 "ON CONFLICT(provider, model_id) DO UPDATE SET display_name = excluded.display_name, "
                 "context_window = excluded.context_window, input_price = excluded.input_price, "
                 "output_price = excluded.output_price, capabilities = excluded.capabilities, kind = excluded.kind, "
                 "seeded_version = excluded.seeded_version, updated_at = unixepoch()",
                 model.id, model.provider, model.model_id, model.display_name, model.context_window, model.input_price,
                 model.output_price, model.capabilities, model.kind, model.seeded_version);
}

QueryResult<void> deactivate_stale_provider_models(const DbPool& pool, std::string_view provider,
                                                   std::span<const std::string> model_ids) {
  // The number of parameters depends on the list, so the statement is prepared and bound by hand.
  // conn is declared before stmt and therefore outlives it.
  auto conn = get_conn(pool);
  if (!conn) return std::unexpected(conn.error());

  // One numbered placeholder per kept model id, from ?2 on.
  std::string placeholders;
  // Two ids give "?2, ?3", as ?1 is the provider. An empty list gives NOT IN (), which SQLite
  // accepts as true for every row, so all seeded models of the provider are switched off.
  for (std::size_t i = 0; i < model_ids.size(); ++i) {
    if (i > 0) placeholders += ", ";
    placeholders += "?" + std::to_string(i + 2);
  }
  // Only placeholders are joined into the text; the ids themselves are bound as values. Rows with
  // a NULL seeded_version are left alone whether or not they are listed.
  const std::string sql =
      "UPDATE provider_models SET is_active = 0, updated_at = unixepoch() WHERE provider = ?1 AND model_id NOT IN (" +
      placeholders + ") AND seeded_version IS NOT NULL";

  auto stmt = conn->get().prepare(sql);
  if (!stmt) return std::unexpected(database_error(stmt.error()));
  if (auto bound = stmt->bind_text(1, provider); !bound) return std::unexpected(database_error(bound.error()));
  // Starts at the provider's slot and is raised before each bind, so the first model id lands on
  // ?2, in step with the numbering above.
  int index = 1;
  for (const auto& model_id : model_ids) {
    if (auto bound = stmt->bind_text(++index, model_id); !bound) return std::unexpected(database_error(bound.error()));
  }
  if (auto ran = stmt->run(); !ran) return std::unexpected(database_error(ran.error()));
  return {};
}

}  // namespace vexo::db::queries

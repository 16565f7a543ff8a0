#pragma once
// Typed statements on the global model catalogue (provider_models): the start-up seeding writes it, the
// models settings read it and switch a model's active and preferred flags. One pooled connection and one
// statement per call.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/queries/run.hpp"

namespace vexo::db::queries {

// One row of provider_models, read by column name.
struct ProviderModelRow {
  std::string id;
  std::string provider;
  std::string model_id;
  std::string display_name;
  std::optional<std::int64_t> is_active;
  std::optional<std::int64_t> is_default;
  std::optional<std::int64_t> context_window;
  std::optional<double> input_price;
  std::optional<double> output_price;
  std::optional<std::string> capabilities;  // JSON array of capability names
  std::optional<std::string> kind;          // JSON array of kinds
  std::optional<std::int64_t> preferred;
  std::optional<std::string> seeded_version;  // absent for a row the seeding never wrote
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool operator==(const ProviderModelRow&) const = default;
};

// What the seeding writes for one catalogue model; the texts are borrowed for the call.
struct ProviderModelSeed {
  std::string_view id;
  std::string_view provider;
  std::string_view model_id;
  std::string_view display_name;
  std::optional<std::int64_t> context_window;
  std::optional<double> input_price;
  std::optional<double> output_price;
  std::optional<std::string_view> capabilities;
  std::optional<std::string_view> kind;
  std::optional<std::string_view> seeded_version;
};

// Maps a provider_models row by column name; a missing column or a value of the wrong type is an error.
QueryResult<ProviderModelRow> provider_model_from_row(const Statement& row);

// The whole catalogue, ordered by provider and then display name.
QueryResult<std::vector<ProviderModelRow>> list_provider_models(const DbPool& pool);
// One model of a provider, absent when none.
QueryResult<std::optional<ProviderModelRow>> get_provider_model(const DbPool& pool, std::string_view provider,
                                                                std::string_view model_id);
// Switches a model on (1) or off (0).
QueryResult<void> set_provider_model_active(const DbPool& pool, std::string_view id, std::int64_t active);
// Marks a model preferred (1) or not (0).
QueryResult<void> set_provider_model_preferred(const DbPool& pool, std::string_view id, std::int64_t preferred);
// Inserts a catalogue model (active, not default, not preferred) or refreshes the catalogue fields of an
// existing (provider, model_id) pair, keeping its id and the user's switches.
QueryResult<void> upsert_provider_model(const DbPool& pool, const ProviderModelSeed& model);
// Switches off every seeded model of the provider that is not among model_ids; rows the seeding never
// wrote are left alone. The seeding calls it only for a provider with models.
QueryResult<void> deactivate_stale_provider_models(const DbPool& pool, std::string_view provider,
                                                   std::span<const std::string> model_ids);

}  // namespace vexo::db::queries

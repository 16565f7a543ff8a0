#include "server/startup/model_seeding.hpp"

#include <nlohmann/json.hpp>
#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "common/log.hpp"
#include "common/version.hpp"
#include "db/queries/provider_models.hpp"

namespace vexo::server {

namespace {

constexpr std::string_view kSeedingTarget = "vexo_server";

// Whether the stored row already holds every column the seed writes.
bool seed_matches(const db::queries::ProviderModelRow& row, const db::queries::ProviderModelSeed& seed) {
  const auto same_text = [](const std::optional<std::string>& stored, std::optional<std::string_view> seeded) {
    return stored.has_value() == seeded.has_value() && (!stored || *stored == *seeded);
  };
  return row.display_name == seed.display_name && row.context_window == seed.context_window &&
         row.input_price == seed.input_price && row.output_price == seed.output_price &&
         same_text(row.capabilities, seed.capabilities) && same_text(row.kind, seed.kind) &&
         same_text(row.seeded_version, seed.seeded_version);
}

// Whether a seeded row of the provider that the catalogue no longer lists is still switched on.
bool has_active_stale_row(const std::map<std::pair<std::string, std::string>, db::queries::ProviderModelRow>& stored,
                          const std::string& provider, const std::vector<std::string>& catalogue_ids) {
  for (const auto& [key, row] : stored) {
    if (key.first != provider || !row.seeded_version || row.is_active.value_or(0) == 0) continue;
    if (std::find(catalogue_ids.begin(), catalogue_ids.end(), key.second) == catalogue_ids.end()) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> seed_json_array(const std::vector<std::string>& names) {
  if (names.empty()) return std::nullopt;
  return nlohmann::json(names).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void seed_provider_models(const db::DbPool& pool, const config::ModelsConfig& catalogue) {
  // A start on an unchanged catalogue writes nothing: rows that already say what the seed says are skipped.
  std::map<std::pair<std::string, std::string>, db::queries::ProviderModelRow> stored;
  if (auto rows = db::queries::list_provider_models(pool)) {
    for (auto& row : *rows) stored.emplace(std::pair(row.provider, row.model_id), std::move(row));
  }
  for (const auto& [provider, models] : catalogue.providers) {
    std::vector<std::string> model_ids;
    model_ids.reserve(models.size());
    for (const config::models::ModelDef& model : models) {
      const std::string id = provider + "/" + model.id;
      const std::optional<std::string> capabilities = seed_json_array(model.capabilities);
      const std::optional<std::string> kind = seed_json_array(model.kind);
      db::queries::ProviderModelSeed seed;
      seed.id = id;
      seed.provider = provider;
      seed.model_id = model.id;
      seed.display_name = model.display_name;
      if (model.context_window > 0) seed.context_window = model.context_window;
      if (model.pricing) {
        seed.input_price = model.pricing->input;
        seed.output_price = model.pricing->output;
      }
      if (capabilities) seed.capabilities = *capabilities;
      if (kind) seed.kind = *kind;
      seed.seeded_version = common::kAppVersion;  // the version that seeded the row
      const auto found = stored.find(std::pair(provider, model.id));
      const bool current = found != stored.end() && seed_matches(found->second, seed);
      if (auto done = current ? db::queries::QueryResult<void>() : db::queries::upsert_provider_model(pool, seed);
          !done) {
        VLOG_WARN(kSeedingTarget, "failed to seed model",
                  {{"provider", provider}, {"model", model.id}, {"error", done.error().message()}});
      }
      // A model whose row could not be written still counts as a catalogue model: it is not switched off.
      model_ids.push_back(model.id);
    }
    if (model_ids.empty() || !has_active_stale_row(stored, provider, model_ids)) continue;
    if (auto done = db::queries::deactivate_stale_provider_models(pool, provider, model_ids); !done) {
      VLOG_WARN(kSeedingTarget, "failed to deactivate stale models",
                {{"provider", provider}, {"error", done.error().message()}});
    }
  }
  VLOG_INFO(kSeedingTarget, "seeded provider_models from embedded catalog");
}

}  // namespace vexo::server

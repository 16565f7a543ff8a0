/*
 * Turns the model catalogue into database rows, one provider at a time: each model is upserted,
 * then rows of that provider whose model is not in the collected id list are deactivated. The
 * upserts come first and the id list is complete before the deactivation uses it. A failed
 * statement is logged and the loop continues, so the closing log line appears even after failures.
 */
#include "server/startup/model_seeding.hpp"

#include <nlohmann/json.hpp>
#include <optional>

#include "common/log.hpp"
#include "common/version.hpp"
#include "db/queries/provider_models.hpp"

namespace vexo::server {

namespace {

constexpr std::string_view kSeedingTarget = "vexo_server";

}  // namespace

std::optional<std::string> seed_json_array(const std::vector<std::string>& names) {
  // An empty list gives no value instead of the text "[]", so the seed's field is left as it was
  // by default.
  if (names.empty()) return std::nullopt;
  // The indent of -1 gives compact text, and the replace handler substitutes invalid UTF-8 where
  // dump would otherwise throw.
  return nlohmann::json(names).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void seed_provider_models(const db::DbPool& pool, const config::ModelsConfig& catalogue) {
  for (const auto& [provider, models] : catalogue.providers) {
    std::vector<std::string> model_ids;
    model_ids.reserve(models.size());
    for (const config::models::ModelDef& model : models) {
      // The row id joins both parts, so the same model name under two providers gives two rows:
      // "openai" and "gpt-5.2" become "openai/gpt-5.2".
      const std::string id = provider + "/" + model.id;
      const std::optional<std::string> capabilities = seed_json_array(model.capabilities);
      const std::optional<std::string> kind = seed_json_array(model.kind);
      db::queries::ProviderModelSeed seed;
      seed.id = id;
      seed.provider = provider;
      seed.model_id = model.id;
      seed.display_name = model.display_name;
      // A window of 0 or less is treated as unknown and not written to the seed.
      if (model.context_window > 0) seed.context_window = model.context_window;
      if (model.pricing) {
        seed.input_price = model.pricing->input;
        seed.output_price = model.pricing->output;
      }
      if (capabilities) seed.capabilities = *capabilities;
      if (kind) seed.kind = *kind;
      seed.seeded_version = common::kAppVersion;  // the version that seeded the row
      if (auto done = db::queries::upsert_provider_model(pool, seed); !done) {
        VLOG_WARN(kSeedingTarget, "failed to seed model",
                  {{"provider", provider}, {"model", model.id}, {"error", done.error().message()}});
      }
      // A model whose row could not be written still counts as a catalogue model: it is not switched off.
      model_ids.push_back(model.id);
    }
    // A provider listed without models is skipped, so its existing rows are not switched off
    // against an empty list.
    if (model_ids.empty()) continue;
    if (auto done = db::queries::deactivate_stale_provider_models(pool, provider, model_ids); !done) {
      VLOG_WARN(kSeedingTarget, "failed to deactivate stale models",
                {{"provider", provider}, {"error", done.error().message()}});
    }
  }
  VLOG_INFO(kSeedingTarget, "seeded provider_models from embedded catalog");
}

}  // namespace vexo::server

#pragma once
// Model catalogue seeding: at every start the catalogue (models.yaml) is copied into provider_models. New
// models are added switched on; known ones get the catalogue's columns refreshed while the user's switches
// (active, default, preferred) stay; seeded models that left the catalogue are switched off; rows the user
// added by hand are never touched. Failures are logged and skipped: seeding never stops start-up.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/models.hpp"
#include "db/pool.hpp"

namespace vexo::server {

// Compact JSON array text of the names (["vision","tools"]), or nothing for an empty list.
std::optional<std::string> seed_json_array(const std::vector<std::string>& names);

// Seeds provider_models from the catalogue, one pooled connection per statement; logs WARN "failed to seed
// model" / "failed to deactivate stale models" per failure and INFO "seeded provider_models from embedded
// catalog" at the end.
void seed_provider_models(const db::DbPool& pool, const config::ModelsConfig& catalogue);

}  // namespace vexo::server

#pragma once
// Marks a catalogue product as installed when its files are on this machine.
#include <nlohmann/json_fwd.hpp>

namespace vexo::server::handlers::store {

// For an object with a "slug": sets "installed": true when <data>/user/<kind>/<slug>, <data>/user/<kind>/<slug>.yaml
// or <data>/vexo/<kind>/<slug> exists, kind being "roles" for type "role", "workflows" for type "workflow" (where
// installs put them) and "skills" otherwise. A slug that is not one safe path component is never looked up.
// Never writes false, never fails.
void installed_lookup(nlohmann::json& product);

}  // namespace vexo::server::handlers::store

#pragma once
// The JSON shapes of the roles routes (role and binding objects), the role configuration pieces built from
// request JSON (trigger objects and the flat trigger text of a binding row), role.json beside ROLE.md, and
// the agent slug under which a role is known in the cloud and in its emit sources.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "db/queries/roles.hpp"

namespace vexo::server::handlers::roles {

inline constexpr std::string_view kRolesTarget = "vexo_server::handlers::roles";

// The twelve-key object of a role row (isEnabled a number, pricingCost null when not finite).
nlohmann::json role_json(const db::queries::RoleRow& row);
// The ten-key object of a binding row (isActive a boolean, activities parsed or null).
nlohmann::json binding_json(const db::queries::RoleWorkflowRow& row);

// The body's "roleJson": an object as compact JSON text, a text as it stands; nothing otherwise.
std::optional<std::string> role_json_from_body(const nlohmann::json& body);

// The trigger object of a binding from a trigger type word and configuration (cron "0 * * * *" and interval
// "30m" by default; an unknown word gives {"type": "manual"}).
nlohmann::json trigger_defaults(std::string_view type, const nlohmann::json& config);
// The trigger_config text of a binding row from the same inputs (a schedule without a cron gets the same
// "0 * * * *" as its trigger object).
std::string binding_trigger_config(std::string_view type, const nlohmann::json& config);

// Writes the configuration as pretty JSON to role.json in the directory (atomically); nothing without a
// directory; a failure is logged WARN "failed to write role.json" and swallowed.
void write_role_json(const std::optional<std::filesystem::path>& dir, const nlohmann::json& config);

// The display name lower-cased (full Unicode) with every space as "-": "Sales Team" gives "sales-team".
std::string agent_slug(std::string_view name);

// The stored configuration text read as JSON: blank text is {} (roles installed by code store ""); other
// text that is not JSON gives nothing.
std::optional<nlohmann::json> stored_role_config(std::string_view frontmatter);

}  // namespace vexo::server::handlers::roles

#pragma once
// Role definitions: a role directory holds "ROLE.md" (YAML front matter, then Markdown), an optional
// "role.json" (the role's workflow bindings, skills, pricing and defaults) and an optional "manifest.json"
// (its version). The records here are what every reader of a role works with; role.json is read strictly:
// exact keys, unknown keys skipped, a known key twice refused, null only where a field is optional.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pakt/error.hpp"

namespace vexo::pakt {

// What starts a binding; written in JSON as an object whose "type" names the variant.
struct RoleTrigger {
  struct Schedule {
    std::string cron;
  };
  struct Heartbeat {
    std::string interval;               // such as "30m"
    std::optional<std::string> window;  // "HH:MM-HH:MM"
  };
  struct Event {
    std::vector<std::string> sources;
  };
  struct Manual {};

  std::variant<Schedule, Heartbeat, Event, Manual> kind;
};

struct RoleTokenBudget {
  std::uint32_t max = 4096;
};

enum class RoleFallback { NotifyOwner, Skip, Abort };

// "notify_owner", "skip" or "abort".
std::string_view fallback_name(RoleFallback fallback);

struct RoleOnError {
  std::uint32_t retry = 1;
  RoleFallback fallback = RoleFallback::NotifyOwner;
};

// One step of a binding; the same fields and defaults as an activity of a workflow definition.
struct RoleActivity {
  std::string id;
  std::string intent;
  std::vector<std::string> skills;
  std::vector<std::string> mcps;
  std::vector<std::string> cmds;
  std::string model;
  std::vector<std::string> steps;
  RoleTokenBudget token_budget;
  RoleOnError on_error;
};

struct RoleBudget {
  std::uint32_t total_per_run = 0;
  std::string cost_estimate;
};

// One named automation of a role.
struct WorkflowBinding {
  RoleTrigger trigger;
  std::string description;
  std::map<std::string, nlohmann::json> inputs;
  std::vector<RoleActivity> activities;
  RoleBudget budget;
  std::optional<std::string> emit;

  // The binding as the compact JSON text of an inline workflow definition named `name` (keys sorted; trigger,
  // description and emit are not written; "dependencies" is always two empty lists).
  std::string to_inline_workflow(const std::string& name) const;
};

struct RolePricing {
  std::string model;
  double cost = 0;
};

struct RoleDefaults {
  std::string timezone;
  std::vector<std::string> configurable;
};

// The whole of role.json.
struct RoleConfig {
  std::map<std::string, WorkflowBinding> workflows;
  std::vector<std::string> skills;  // "@org/skills/name" (optionally "@version") or a "SKIL-" install code
  std::optional<RolePricing> pricing;
  std::optional<RoleDefaults> defaults;
};

// The ROLE.md front matter and the Markdown body after it.
struct RoleDef {
  std::string id;
  std::string name;
  std::string description;
  std::string body;
};

// A role as the loader returns it.
struct LoadedRole {
  RoleDef def;
  std::filesystem::path dir;
  std::optional<RoleConfig> config;
  std::optional<std::filesystem::path> package_path;  // absent when loaded from its directory
  std::optional<std::string> version;                 // manifest.json's "version"
  bool is_user = false;
};

namespace role {

// Reads role.json text and checks what no single field can: event triggers name a source, activity ids are
// unique within a binding, skill references are well formed. Errors are PaktError::Manifest: "role.json: "
// + the reading message for a malformed document, the check's own text otherwise.
std::expected<RoleConfig, PaktError> parse_role_config(std::string_view text);

// Reads a ROLE.md text's front matter into a RoleDef (body included, name left as written). Manifest errors
// "missing closing --- in frontmatter" and "role YAML: " + the YAML reader's message.
std::expected<RoleDef, PaktError> parse_role_md(std::string_view text);

// Loads one role directory: ROLE.md (required; an empty name becomes the directory's name), role.json when
// present, and the version from manifest.json when that reads.
std::expected<LoadedRole, PaktError> load_role_md(const std::filesystem::path& dir, bool is_user);

// The top-level "version" of a parsed manifest.json when it is a string.
std::optional<std::string> read_manifest_version(const nlohmann::json& manifest);

}  // namespace role

}  // namespace vexo::pakt

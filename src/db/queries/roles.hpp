#pragma once
// Typed statements on agent personas (roles) and their automations (role_workflows). One pooled connection
// per call and one statement, except the binding toggle, which updates and reads back on one connection.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/queries/run.hpp"

namespace vexo::db::queries {

// One row of roles, in table order.
struct RoleRow {
  std::string id;
  std::optional<std::string> kind;  // the catalogue kind it was installed from; shared by several roles
  std::string name;
  std::string description;
  std::string role_md;
  std::string frontmatter;
  std::optional<std::string> pricing_model;
  std::optional<double> pricing_cost;
  std::int64_t is_enabled = 1;
  std::int64_t installed_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::string> pakt_path;
  bool operator==(const RoleRow&) const = default;
};

// One row of role_workflows (without workflow_ref, workflow_id and last_fired).
struct RoleWorkflowRow {
  std::int64_t id = 0;
  std::string role_id;
  std::string binding_name;
  std::string trigger_type;
  std::string trigger_config;
  std::optional<std::string> description;
  std::optional<std::string> inputs;
  std::int64_t is_active = 1;
  std::optional<std::string> emit;
  std::optional<nlohmann::json> activities;  // absent for NULL and for text that is not one JSON value
  bool operator==(const RoleWorkflowRow&) const = default;
};

// An active binding that emits a named event, with its role's name.
struct RoleEmitSource {
  std::string emit;
  std::string role_name;
  std::string binding_name;
  std::optional<std::string> description;
  bool operator==(const RoleEmitSource&) const = default;
};

// The arguments of a role's binding as create_role_workflow writes them; the texts are borrowed for the call.
struct RoleWorkflowInput {
  std::string_view role_id;
  std::string_view binding_name;
  std::string_view trigger_type;
  std::string_view trigger_config;
  std::optional<std::string_view> description;
  std::optional<std::string_view> inputs;
  std::optional<std::string_view> emit;
  std::optional<std::string_view> activities;  // JSON text
};

// Maps a row of the twelve roles columns, in table order.
QueryResult<RoleRow> role_from_row(const Statement& row);
// Maps a row of the ten role_workflows columns listed by list_role_workflows.
QueryResult<RoleWorkflowRow> role_workflow_from_row(const Statement& row);

// Roles, most recently installed first.
QueryResult<std::vector<RoleRow>> list_roles(const DbPool& pool, std::int64_t limit, std::int64_t offset);
// Number of roles.
QueryResult<std::int64_t> count_roles(const DbPool& pool);
// The role with this id, absent when none.
QueryResult<std::optional<RoleRow>> get_role(const DbPool& pool, std::string_view id);
// Inserts a role and returns it with the defaults the database filled in.
QueryResult<RoleRow> create_role(const DbPool& pool, std::string_view id, std::optional<std::string_view> kind,
                                 std::string_view name, std::string_view description, std::string_view role_md,
                                 std::string_view frontmatter, std::optional<std::string_view> pricing_model,
                                 std::optional<double> pricing_cost);
// Replaces a role's texts and pricing; stamps updated_at.
QueryResult<void> update_role(const DbPool& pool, std::string_view name, std::string_view description,
                              std::string_view role_md, std::string_view frontmatter,
                              std::optional<std::string_view> pricing_model, std::optional<double> pricing_cost,
                              std::string_view id);
// Deletes a role; its bindings go with it.
QueryResult<void> delete_role(const DbPool& pool, std::string_view id);
// Records where the role's package is stored.
QueryResult<void> set_role_pakt_path(const DbPool& pool, std::string_view pakt_path, std::string_view id);
// Whether a role other than `except_id` stores this pakt_path.
QueryResult<bool> role_pakt_path_taken(const DbPool& pool, std::string_view pakt_path, std::string_view except_id);
// Flips is_enabled between 1 and 0.
QueryResult<void> toggle_role(const DbPool& pool, std::string_view id);
// Sets is_enabled to 1 or 0.
QueryResult<void> set_role_enabled(const DbPool& pool, bool enabled, std::string_view id);
// Inserts a binding, or replaces the trigger, texts and activities of an existing (role, name) pair while
// keeping its id, active state, last firing and workflow reference.
QueryResult<void> create_role_workflow(const DbPool& pool, const RoleWorkflowInput& binding);
// A role's bindings, in the database's order.
QueryResult<std::vector<RoleWorkflowRow>> list_role_workflows(const DbPool& pool, std::string_view role_id);
// Deletes one binding of a role.
QueryResult<void> delete_role_workflow(const DbPool& pool, std::string_view role_id, std::string_view binding_name);
// Deletes all bindings of a role.
QueryResult<void> delete_role_workflows(const DbPool& pool, std::string_view role_id);
// Flips a binding between active and paused and returns the new state; an unknown binding is the database
// error "Query returned no rows".
QueryResult<bool> toggle_role_workflow(const DbPool& pool, std::string_view role_id, std::string_view binding_name);
// The active bindings with a non-empty emit name, joined with their role's name.
QueryResult<std::vector<RoleEmitSource>> role_workflow_query(const DbPool& pool);

}  // namespace vexo::db::queries

/*
 * Runs the statements on roles and role_workflows and decodes their rows by column position, so
 * each column list here is tied to the order its mapper reads. Most functions pass one statement
 * to a pool helper; toggle_role_workflow instead takes a connection itself and keeps it for an
 * update and the read that follows. Updates to roles also stamp updated_at, while those to
 * role_workflows set no time.
 */
#include "db/queries/roles.hpp"

#include <utility>

#include "db/queries/row_reader.hpp"

namespace vexo::db::queries {
namespace {

// The order is a contract with role_from_row, which reads positions 0 to 11; add a column at the
// end and extend the mapper and create_role's RETURNING list together.
constexpr std::string_view kRoleSelect =
    "SELECT id, kind, name, description, role_md, frontmatter, pricing_model, pricing_cost, is_enabled, "
    "installed_at, updated_at, pakt_path FROM roles";

// Supplies the space between the select and its clause, so "WHERE id = ?1" gives "... FROM roles
// WHERE id = ?1".
std::string role_sql(std::string_view rest) {
  std::string sql(kRoleSelect);
  sql += ' ';
  sql += rest;
  return sql;
}

// Stored activities are kept only when the whole text is one JSON value; anything else reads as absent.
std::optional<nlohmann::json> role_parse_activities(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // With exceptions off, malformed text yields a discarded value instead of a throw, so one bad
  // binding does not fail the whole list.
  auto value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Positions follow the SELECT in role_workflow_query. The emit field is required here, which holds
// because that query filters out NULL.
QueryResult<RoleEmitSource> role_emit_source_from_row(const Statement& row) {
  RowReader r(row);
  RoleEmitSource out;
  r.get_at(0, out.emit);
  r.get_at(1, out.role_name);
  r.get_at(2, out.binding_name);
  r.get_at(3, out.description);
  return finish_row(r, std::move(out));
}

}  // namespace

// Serves kRoleSelect and create_role's RETURNING list, which must agree on order. Two swapped text
// columns, say description and role_md, would pass the type checks and land in the wrong fields
// unnoticed.
QueryResult<RoleRow> role_from_row(const Statement& row) {
  RowReader r(row);
  RoleRow out;
  r.get_at(0, out.id);
  r.get_at(1, out.kind);
  r.get_at(2, out.name);
  r.get_at(3, out.description);
  r.get_at(4, out.role_md);
  r.get_at(5, out.frontmatter);
  r.get_at(6, out.pricing_model);
  r.get_at(7, out.pricing_cost);
  r.get_at(8, out.is_enabled);
  r.get_at(9, out.installed_at);
  r.get_at(10, out.updated_at);
  r.get_at(11, out.pakt_path);
  return finish_row(r, std::move(out));
}

QueryResult<RoleWorkflowRow> role_workflow_from_row(const Statement& row) {
  RowReader r(row);
  RoleWorkflowRow out;
  r.get_at(0, out.id);
  r.get_at(1, out.role_id);
  r.get_at(2, out.binding_name);
  r.get_at(3, out.trigger_type);
  r.get_at(4, out.trigger_config);
  r.get_at(5, out.description);
  r.get_at(6, out.inputs);
  r.get_at(7, out.is_active);
  r.get_at(8, out.emit);
  // Read as plain text first: a value of the wrong storage class still fails the row through
  // finish_row, whereas text that is not JSON only leaves the field absent.
  std::optional<std::string> activities;
  r.get_at(9, activities);
  out.activities = role_parse_activities(activities);
  return finish_row(r, std::move(out));
}

// The third page of 20 is limit 20, offset 40. SQLite treats a negative limit as no limit.
QueryResult<std::vector<RoleRow>> list_roles(const DbPool& pool, std::int64_t limit, std::int64_t offset) {
  return read_list(pool, role_sql("ORDER BY installed_at DESC LIMIT ?1 OFFSET ?2"), role_from_row, limit, offset);
}

// COUNT(*) yields a row even for an empty table, so that case is 0 and not a missing row.
QueryResult<std::int64_t> count_roles(const DbPool& pool) {
  return read_one(pool, "SELECT COUNT(*) FROM roles", first_column<std::int64_t>);
}

QueryResult<std::optional<RoleRow>> get_role(const DbPool& pool, std::string_view id) {
  return read_optional(pool, role_sql("WHERE id = ?1"), role_from_row, id);
}

// The enabled flag, both times and pakt_path are left to the table's defaults. RETURNING spells
// out its columns because role_from_row depends on their order, which * would leave to the table.
QueryResult<RoleRow> create_role(const DbPool& pool, std::string_view id, std::optional<std::string_view> kind,
                                 std::string_view name, std::string_view description, std::string_view role_md,
                                 std::string_view frontmatter, std::optional<std::string_view> pricing_model,
                                 std::optional<double> pricing_cost) {
  return read_one(pool,
                  "INSERT INTO roles (id, kind, name, description, role_md, frontmatter, pricing_model, pricing_cost) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
                  "RETURNING id, kind, name, description, role_md, frontmatter, pricing_model, pricing_cost, "
                  "is_enabled, installed_at, updated_at, pakt_path",
                  role_from_row, id, kind, name, description, role_md, frontmatter, pricing_model, pricing_cost);
}

// The id comes last because arguments bind in order and it is ?7; most of the others are string
// views too, so the compiler will not catch a swap. The kind, enabled flag and pakt_path are kept,
// and absent pricing values store NULL.
QueryResult<void> update_role(const DbPool& pool, std::string_view name, std::string_view description,
                              std::string_view role_md, std::string_view frontmatter,
                              std::optional<std::string_view> pricing_model, std::optional<double> pricing_cost,
                              std::string_view id) {
  return execute(pool,
                 "UPDATE roles SET name = ?1, description = ?2, role_md = ?3, frontmatter = ?4, pricing_model = ?5, "
                 "pricing_cost = ?6, updated_at = unixepoch() WHERE id = ?7",
                 name, description, role_md, frontmatter, pricing_model, pricing_cost, id);
}

QueryResult<void> delete_role(const DbPool& pool, std::string_view id) {
  return execute(pool, "DELETE FROM roles WHERE id = ?1", id);
}

QueryResult<void> set_role_pakt_path(const DbPool& pool, std::string_view pakt_path, std::string_view id) {
  return execute(pool, "UPDATE roles SET pakt_path = ?1, updated_at = unixepoch() WHERE id = ?2", pakt_path, id);
}

// EXISTS always yields one row, 0 or 1, so a free path is not mistaken for a missing result. If
// role a holds path p, asking with except_id a gives false and with b gives true, which lets a
// role keep its own path.
QueryResult<bool> role_pakt_path_taken(const DbPool& pool, std::string_view pakt_path, std::string_view except_id) {
  auto taken = read_one(pool, "SELECT EXISTS (SELECT 1 FROM roles WHERE pakt_path = ?1 AND id != ?2)",
                        first_column<std::int64_t>, pakt_path, except_id);
  if (!taken) return std::unexpected(taken.error());
  return *taken != 0;
}

// The flip happens inside the UPDATE, so no earlier read is needed; calling it twice restores the
// first state.
QueryResult<void> toggle_role(const DbPool& pool, std::string_view id) {
  return execute(pool, "UPDATE roles SET is_enabled = NOT is_enabled, updated_at = unixepoch() WHERE id = ?1", id);
}

// Repeating the call leaves the same state, unlike toggle_role. The bool is bound as a 64-bit
// integer, matching the column's 1 and 0.
QueryResult<void> set_role_enabled(const DbPool& pool, bool enabled, std::string_view id) {
  return execute(pool, "UPDATE roles SET is_enabled = ?1, updated_at = unixepoch() WHERE id = ?2",
                 std::int64_t{enabled ? 1 : 0}, id);
}

// In the conflict branch excluded is the row that was offered, so an absent optional overwrites
// the stored value with NULL. The active flag is not in the update list: saving a paused binding
// again leaves it paused.
QueryResult<void> create_role_workflow(const DbPool& pool, const RoleWorkflowInput& binding) {
  return execute(pool,
                 "INSERT INTO role_workflows (role_id, binding_name, trigger_type, trigger_config, description, "
                 "inputs, emit, activities) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
                 "ON CONFLICT(role_id, binding_name) DO UPDATE SET trigger_type = excluded.trigger_type, "
                 "trigger_config = excluded.trigger_config, description = excluded.description, "
                 "inputs = excluded.inputs, emit = excluded.emit, activities = excluded.activities",
                 binding.role_id, binding.binding_name, binding.trigger_type, binding.trigger_config,
                 binding.description, binding.inputs, binding.emit, binding.activities);
}

// The selected columns must stay in the order role_workflow_from_row reads them.
QueryResult<std::vector<RoleWorkflowRow>> list_role_workflows(const DbPool& pool, std::string_view role_id) {
  return read_list(pool,
                   "SELECT id, role_id, binding_name, trigger_type, trigger_config, description, inputs, is_active, "
                   "emit, activities FROM role_workflows WHERE role_id = ?1",
                   role_workflow_from_row, role_id);
}

QueryResult<void> delete_role_workflow(const DbPool& pool, std::string_view role_id, std::string_view binding_name) {
  return execute(pool, "DELETE FROM role_workflows WHERE role_id = ?1 AND binding_name = ?2", role_id, binding_name);
}

QueryResult<void> delete_role_workflows(const DbPool& pool, std::string_view role_id) {
  return execute(pool, "DELETE FROM role_workflows WHERE role_id = ?1", role_id);
}

QueryResult<bool> toggle_role_workflow(const DbPool& pool, std::string_view role_id, std::string_view binding_name) {
  // Held until the function returns, so the flip and the read below share it.
  auto conn = get_conn(pool);
  if (!conn) return std::unexpected(conn.error());
  // An UPDATE that matches no row is no error in SQLite, so an unknown binding passes this step
  // and is caught by the read that follows.
  auto flipped = execute_on(
      conn->get(), "UPDATE role_workflows SET is_active = NOT is_active WHERE role_id = ?1 AND binding_name = ?2",
      role_id, binding_name);
  if (!flipped) return std::unexpected(flipped.error());
  auto state = read_one_on(conn->get(), "SELECT is_active FROM role_workflows WHERE role_id = ?1 AND binding_name = ?2",
                           first_column<std::int64_t>, role_id, binding_name);
  if (!state) return std::unexpected(state.error());
  return *state != 0;
}

// Bindings that share an emit name each give a row, so callers may see the same name several
// times.
QueryResult<std::vector<RoleEmitSource>> role_workflow_query(const DbPool& pool) {
  return read_list(pool,
                   "SELECT rw.emit, r.name, rw.binding_name, rw.description FROM role_workflows rw "
                   "JOIN roles r ON rw.role_id = r.id WHERE rw.emit IS NOT NULL AND rw.emit != '' AND rw.is_active = 1",
                   role_emit_source_from_row);
}

}  // namespace vexo::db::queries

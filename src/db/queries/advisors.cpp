/*
 * Reads and writes the advisors table by pairing fixed SQL text with the shared query helpers.
 * Reads go through one common select list and one row mapper, so both queries yield the same
 * record shape. Updates first turn a field enum into a complete statement, then pass that
 * statement on with the new value and the row id. The pool overloads and the Connection overloads
 * share those statements and differ only in where they run.
 */
#include "db/queries/advisors.hpp"

#include "db/queries/row_reader.hpp"

// The column order here is a contract with advisor_from_row, which reads by position: adding or
// moving a column means renumbering there. The text ends without a space, so each clause appended
// by literal concatenation has to begin with one.
#define VEXO_ADVISOR_SELECT                                                                          \
  "SELECT id, name, role, description, priority, enabled, memory_access, persona, timeout_seconds, " \
  "created_at, updated_at FROM advisors"

namespace vexo::db::queries {
namespace {

QueryResult<AdvisorRecord> advisor_from_row(const Statement& row) {
  RowReader r(row);
  AdvisorRecord a;
  r.get_at(0, a.id);
  r.get_at(1, a.name);
  r.get_at(2, a.role);
  r.get_at(3, a.description);
  r.get_at(4, a.priority);
  r.get_at(5, a.enabled);
  r.get_at(6, a.memory_access);
  r.get_at(7, a.persona);
  r.get_at(8, a.timeout_seconds);
  r.get_at(9, a.created_at);
  r.get_at(10, a.updated_at);
  return finish_row(r, std::move(a));
}

// The enum picks a whole statement because SQL parameters can stand for values but not for column
// names. Each variant keeps ?1 for the value and ?2 for the id, so Role with "critic" and 7 sets
// role to "critic" on row 7.
std::string_view advisor_update_sql(AdvisorTextField field) {
  switch (field) {
    case AdvisorTextField::Role:
      return "UPDATE advisors SET role = ?1, updated_at = unixepoch() WHERE id = ?2";
    case AdvisorTextField::Description:
      return "UPDATE advisors SET description = ?1, updated_at = unixepoch() WHERE id = ?2";
    // Persona leaves the switch for the final return, which gives the function a result on every
    // path.
    case AdvisorTextField::Persona:
      break;
  }
  return "UPDATE advisors SET persona = ?1, updated_at = unixepoch() WHERE id = ?2";
}

std::string_view advisor_update_sql(AdvisorNumberField field) {
  switch (field) {
    case AdvisorNumberField::Priority:
      return "UPDATE advisors SET priority = ?1, updated_at = unixepoch() WHERE id = ?2";
    case AdvisorNumberField::TimeoutSeconds:
      break;
  }
  return "UPDATE advisors SET timeout_seconds = ?1, updated_at = unixepoch() WHERE id = ?2";
}

std::string_view advisor_update_sql(AdvisorFlagField field) {
  switch (field) {
    case AdvisorFlagField::Enabled:
      return "UPDATE advisors SET enabled = ?1, updated_at = unixepoch() WHERE id = ?2";
    case AdvisorFlagField::MemoryAccess:
      break;
  }
  return "UPDATE advisors SET memory_access = ?1, updated_at = unixepoch() WHERE id = ?2";
}

}  // namespace

// Advisors with equal priority come back in no guaranteed order, since the sort has no second key.
QueryResult<std::vector<AdvisorRecord>> list_advisors(const DbPool& pool) {
  return read_list(pool, VEXO_ADVISOR_SELECT " ORDER BY priority DESC", advisor_from_row);
}

QueryResult<std::optional<AdvisorRecord>> get_advisor(const DbPool& pool, std::string_view name) {
  return read_optional(pool, VEXO_ADVISOR_SELECT " WHERE name = ?1", advisor_from_row, name);
}

// The columns left out of the insert, enabled and memory_access among them, take their defaults
// from the table definition.
QueryResult<void> create_advisor(const DbPool& pool, std::string_view name, std::string_view role,
                                 std::string_view description, std::int64_t priority, std::string_view persona,
                                 std::int64_t timeout_seconds) {
  return execute(pool,
                 "INSERT INTO advisors (name, role, description, priority, persona, timeout_seconds) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                 name, role, description, priority, persona, timeout_seconds);
}

QueryResult<void> update_advisor_field(const DbPool& pool, AdvisorTextField field, std::string_view value,
                                       std::int64_t id) {
  return execute(pool, advisor_update_sql(field), value, id);
}

QueryResult<void> update_advisor_field(const DbPool& pool, AdvisorNumberField field, std::int64_t value,
                                       std::int64_t id) {
  return execute(pool, advisor_update_sql(field), value, id);
}

QueryResult<void> update_advisor_field(const DbPool& pool, AdvisorFlagField field, bool value, std::int64_t id) {
  return execute(pool, advisor_update_sql(field), value, id);
}

// Use the Connection overloads inside a transaction: it belongs to one connection, and a pool call
// may run on another.
QueryResult<void> update_advisor_field(Connection& conn, AdvisorTextField field, std::string_view value,
                                       std::int64_t id) {
  return execute_on(conn, advisor_update_sql(field), value, id);
}

QueryResult<void> update_advisor_field(Connection& conn, AdvisorNumberField field, std::int64_t value,
                                       std::int64_t id) {
  return execute_on(conn, advisor_update_sql(field), value, id);
}

QueryResult<void> update_advisor_field(Connection& conn, AdvisorFlagField field, bool value, std::int64_t id) {
  return execute_on(conn, advisor_update_sql(field), value, id);
}

// An id that matches no row deletes nothing, which SQLite does not report as an error.
QueryResult<void> delete_advisor(const DbPool& pool, std::int64_t id) {
  return execute(pool, "DELETE FROM advisors WHERE id = ?1", id);
}

}  // namespace vexo::db::queries

#undef VEXO_ADVISOR_SELECT

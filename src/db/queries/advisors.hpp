#pragma once
// The agent's internal deliberation voices (table advisors): listed, read by name, created, changed one
// field per statement and deleted by id. The column an update writes comes from a fixed set, never from
// outside text, and each field takes a value of its own kind.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"
#include "db/queries/run.hpp"
#include "db/sqlite.hpp"

namespace vexo::db::queries {

// One row of advisors, read by position in this order; every field is required.
struct AdvisorRecord {
  std::int64_t id = 0;
  std::string name;
  std::string role;
  std::string description;
  std::int64_t priority = 0;  // higher speaks first
  std::int64_t enabled = 0;
  std::int64_t memory_access = 0;
  std::string persona;  // Markdown instructions
  std::int64_t timeout_seconds = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const AdvisorRecord&) const = default;
};

// The fields update_advisor_field can change, by the kind of value each takes. The name never changes.
enum class AdvisorTextField { Role, Description, Persona };
enum class AdvisorNumberField { Priority, TimeoutSeconds };
enum class AdvisorFlagField { Enabled, MemoryAccess };

// Every advisor, disabled ones too, highest priority first.
QueryResult<std::vector<AdvisorRecord>> list_advisors(const DbPool& pool);

// The advisor with exactly this name, or nothing.
QueryResult<std::optional<AdvisorRecord>> get_advisor(const DbPool& pool, std::string_view name);

// Inserts an advisor (enabled, no memory access); a taken name fails with the unique-constraint error.
QueryResult<void> create_advisor(const DbPool& pool, std::string_view name, std::string_view role,
                                 std::string_view description, std::int64_t priority, std::string_view persona,
                                 std::int64_t timeout_seconds);

// Sets one field of the advisor with this id and refreshes updated_at; flags are written as 1 or 0.
QueryResult<void> update_advisor_field(const DbPool& pool, AdvisorTextField field, std::string_view value,
                                       std::int64_t id);
QueryResult<void> update_advisor_field(const DbPool& pool, AdvisorNumberField field, std::int64_t value,
                                       std::int64_t id);
QueryResult<void> update_advisor_field(const DbPool& pool, AdvisorFlagField field, bool value, std::int64_t id);

// The same on a connection the caller holds, so that several fields change on one connection.
QueryResult<void> update_advisor_field(Connection& conn, AdvisorTextField field, std::string_view value,
                                       std::int64_t id);
QueryResult<void> update_advisor_field(Connection& conn, AdvisorNumberField field, std::int64_t value, std::int64_t id);
QueryResult<void> update_advisor_field(Connection& conn, AdvisorFlagField field, bool value, std::int64_t id);

// Deletes the advisor with this id.
QueryResult<void> delete_advisor(const DbPool& pool, std::int64_t id);

}  // namespace vexo::db::queries

#pragma once
// The schema migration runner: applies, in file-name order, every migration of a set that the database has
// not recorded in _vexo_migrations, each in its own transaction. Databases whose history sits in an older
// goose_db_version table are adopted first so nothing is applied twice.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "db/sqlite.hpp"

namespace vexo::db::migrate {

// One migration: its file name ("0001_initial_schema.sql": version, underscore, description) and its SQL.
struct MigrationFile {
  std::string_view name;
  std::string_view content;
};

// Applies the embedded migration set. Errors are the migration kind of AppError.
std::expected<void, common::AppError> run_migrations(Connection& conn);
// Applies the given set instead (tests and tools use small fixture sets). Lookups by name are exact.
std::expected<void, common::AppError> run_migrations(Connection& conn, std::span<const MigrationFile> migrations);

// The embedded migration named name (backslashes read as slashes), inflated on first use and kept for the
// life of the process; nothing when the set has no such file. Thread-safe.
std::optional<MigrationFile> get_migration(std::string_view name);
// The file names of the embedded set, sorted byte by byte.
std::vector<std::string_view> migration_names();

// The part of a migration file to apply: the lines after a "-- +goose Up" line and before a
// "-- +goose Down" line (markers compared on the trimmed line; CR before LF dropped; kept lines joined
// with "\n"). With no line kept, the whole text when it nowhere contains "-- +goose", else nothing.
std::string up_section(std::string_view content);

}  // namespace vexo::db::migrate

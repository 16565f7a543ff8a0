#pragma once
// A freshly migrated database in a temporary data directory, opened through open_database exactly as at
// start-up, with small helpers to set up rows and read values back. The embedded migrations run for real
// once per build into a template file; each test opens its own copy of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/digest.hpp"
#include "db/migrate.hpp"
#include "db/pool.hpp"
#include "db/queries/run.hpp"
#include "support/temp_dir.hpp"
#include "support/template_db.hpp"

namespace vexo::test {

// The error of a query result, or nothing when it succeeded.
template <class T>
std::optional<common::AppError> error_of(const std::expected<T, common::AppError>& result) {
  if (result) return std::nullopt;
  return result.error();
}

// Names the migrated template by the embedded migration set and the build of the runner that applies it, so
// a changed or added migration, or a rebuilt runner, builds a new one.
inline std::string migrated_template_key() {
  std::string all;
  for (const auto name : db::migrate::migration_names()) {
    all.append(name).push_back('\0');
    if (const auto file = db::migrate::get_migration(name)) all.append(file->content);
    all.push_back('\0');
  }
#ifdef VEXO_TEST_DB_LIBRARY
  std::error_code ec;
  const auto built = std::filesystem::last_write_time(VEXO_TEST_DB_LIBRARY, ec);
  if (!ec) all += std::to_string(built.time_since_epoch().count());
#endif
  return "migrated-" + common::digest::sha256_hex(all).substr(0, 16);
}

// Migrates a new database at file through the program's entry point; closing the pool checkpoints the
// write-ahead log into the file, so the file alone holds the schema.
inline std::expected<void, std::string> build_migrated_template(const std::filesystem::path& file) {
  {
    auto pool = db::open_database(file.string());
    if (!pool) return std::unexpected("open_database: " + pool.error().message());
  }
  std::error_code ec;
  const auto wal = std::filesystem::path(file.string() + "-wal");
  if (std::filesystem::exists(wal, ec) && std::filesystem::file_size(wal, ec) > 0) {
    return std::unexpected("the write-ahead log was not folded into " + file.string());
  }
  return {};
}

// Asks MigratedDb to run the migrations on the test's own file instead of copying the template, for tests of
// what migrating itself writes (such as stamps taken while it runs).
struct MigrateInPlace {};

// Copies the migrated template (built on first use in this build) to file, creating its folder.
inline std::expected<void, std::string> copy_migrated_template(const std::filesystem::path& file) {
  return copy_template_db(migrated_template_key(), build_migrated_template, file);
}

class MigratedDb {
 public:
  // The migrations always run under the production time-outs (a loaded machine must not fail them); a
  // test's own settings apply to the pool it then gets on the migrated file.
  explicit MigratedDb(std::optional<db::PoolSettings> settings = std::nullopt) {
    const auto file = dir_.path() / "data" / "vexo.db";
    if (auto copied = copy_migrated_template(file); !copied) {
      ADD_FAILURE() << "migrated template: " << copied.error();
      return;
    }
    // Opening the copy still goes through the migration runner, which finds every migration applied.
    open(file.string(), settings);
  }

  explicit MigratedDb(MigrateInPlace, std::optional<db::PoolSettings> settings = std::nullopt) {
    open((dir_.path() / "data" / "vexo.db").string(), settings);
  }

  const db::DbPool& pool() const { return *pool_; }
  // The temporary data directory; the database is data/vexo.db inside it.
  const std::filesystem::path& dir() const { return dir_.path(); }
  bool ok() const { return pool_.has_value(); }

  // Runs setup SQL with bound arguments; a failure fails the test.
  template <class... Args>
  void exec(std::string_view sql, const Args&... args) const {
    auto done = db::queries::execute(*pool_, sql, args...);
    if (!done) ADD_FAILURE() << sql << ": " << done.error().message();
  }

  // Runs a batch of statements on a pooled connection; returns SQLite's error, or "" on success.
  std::string batch(std::string_view sql) const {
    auto conn = db::get_conn(*pool_);
    if (!conn) return conn.error().message();
    auto ran = conn->get().exec(sql);
    return ran ? std::string() : ran.error();
  }

  // The first column of the first row as text ("NULL" for NULL, "<none>" without a row, "<error: ...>").
  std::string value(std::string_view sql) const {
    auto conn = db::get_conn(*pool_);
    if (!conn) return conn.error().message();
    auto stmt = conn->get().prepare(sql);
    if (!stmt) return "<error: " + stmt.error() + ">";
    auto step = stmt->step();
    if (!step) return "<error: " + step.error() + ">";
    if (*step == db::Step::Done) return "<none>";
    return stmt->column_optional_text(0).value_or("NULL");
  }

  // SQLite's current Unix time; compare stamps with EXPECT_NEAR(stamp, db.now(), 1) (the clock may tick).
  std::int64_t now() const { return int64("SELECT unixepoch()").value_or(0); }

  // The first column of the first row as an integer (NULL as nothing).
  template <class... Args>
  std::optional<std::int64_t> int64(std::string_view sql, const Args&... args) const {
    auto value = db::queries::query_optional(
        *pool_, sql, [](const db::Statement& s) { return s.column_optional_int64(0); }, args...);
    if (!value) ADD_FAILURE() << sql << ": " << value.error().message();
    return value && *value ? **value : std::nullopt;
  }

  // The first column of the first row as text (NULL as nothing).
  template <class... Args>
  std::optional<std::string> text(std::string_view sql, const Args&... args) const {
    auto value = db::queries::query_optional(
        *pool_, sql, [](const db::Statement& s) { return s.column_optional_text(0); }, args...);
    if (!value) ADD_FAILURE() << sql << ": " << value.error().message();
    return value && *value ? **value : std::nullopt;
  }

 private:
  void open(const std::string& path, const std::optional<db::PoolSettings>& settings) {
    auto pool = db::open_database(path);
    if (!pool) {
      ADD_FAILURE() << "open_database: " << pool.error().message();
      return;
    }
    if (!settings) {
      pool_.emplace(std::move(*pool));
      return;
    }
    auto custom = db::DbPool::create(path, *settings);
    if (!custom) {
      ADD_FAILURE() << "pool: " << custom.error();
      return;
    }
    pool_.emplace(std::move(*custom));
  }

  TempDataDir dir_;
  std::optional<db::DbPool> pool_;
};

}  // namespace vexo::test

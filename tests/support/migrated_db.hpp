#pragma once
// A freshly migrated database in a temporary data directory, opened through open_database exactly as at
// start-up, with small helpers to set up rows and read values back.
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/pool.hpp"
#include "db/queries/run.hpp"
#include "support/temp_dir.hpp"

namespace vexo::test {

// The error of a query result, or nothing when it succeeded.
template <class T>
std::optional<common::AppError> error_of(const std::expected<T, common::AppError>& result) {
  if (result) return std::nullopt;
  return result.error();
}

class MigratedDb {
 public:
  // The migrations always run under the production time-outs (a loaded machine must not fail them); a
  // test's own settings apply to the pool it then gets on the migrated file.
  explicit MigratedDb(std::optional<db::PoolSettings> settings = std::nullopt) {
    const std::string path = (dir_.path() / "data" / "vexo.db").string();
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

  const db::DbPool& pool() const { return *pool_; }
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
  TempDataDir dir_;
  std::optional<db::DbPool> pool_;
};

}  // namespace vexo::test

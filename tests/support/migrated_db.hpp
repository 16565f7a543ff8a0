#pragma once
// A freshly migrated database in a temporary data directory, opened through open_database exactly as at
// start-up, with small helpers to set up rows and read values back with plain SQL.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "db/pool.hpp"
#include "db/sqlite.hpp"
#include "support/temp_dir.hpp"

namespace vexo::test {

class MigratedDb {
 public:
  explicit MigratedDb(db::PoolSettings settings = {}) {
    auto pool = db::open_database((dir_.path() / "data" / "vexo.db").string(), settings);
    if (!pool) {
      ADD_FAILURE() << "open_database: " << pool.error().message();
      return;
    }
    pool_.emplace(std::move(*pool));
  }

  const db::DbPool& pool() const { return *pool_; }
  bool ok() const { return pool_.has_value(); }

  // Runs a batch on a pooled connection; returns SQLite's error, or "" on success.
  std::string exec(std::string_view sql) const {
    auto conn = db::get_conn(*pool_);
    if (!conn) return conn.error().message();
    auto ran = conn->get().exec(sql);
    return ran ? std::string() : ran.error();
  }

  // The first column of the first row as text ("NULL" for NULL, "<none>" without a row).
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

 private:
  TempDataDir dir_;
  std::optional<db::DbPool> pool_;
};

}  // namespace vexo::test

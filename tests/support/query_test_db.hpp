#pragma once
// A migrated test database with bound-argument helpers for the typed-query tests: setup statements that
// fail the test when they fail, scalar reads, SQLite's clock, and the error of a query result.
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "db/queries/run.hpp"
#include "support/migrated_db.hpp"

namespace vexo::test {

// The error of a query result, or nothing when it succeeded.
template <class T>
std::optional<common::AppError> error_of(const std::expected<T, common::AppError>& result) {
  if (result) return std::nullopt;
  return result.error();
}

class QueryTestDb : public MigratedDb {
 public:
  using MigratedDb::MigratedDb;

  // Runs one setup statement with arguments bound to ?1..?N; a failure fails the test.
  template <class... Args>
  void run(std::string_view sql, const Args&... args) const {
    auto done = db::queries::execute(pool(), sql, args...);
    if (!done) ADD_FAILURE() << sql << ": " << done.error().message();
  }

  // The first column of the first row as an integer (NULL or no row as nothing).
  template <class... Args>
  std::optional<std::int64_t> int64(std::string_view sql, const Args&... args) const {
    auto value = db::queries::query_optional(
        pool(), sql, [](const db::Statement& s) { return s.column_optional_int64(0); }, args...);
    if (!value) ADD_FAILURE() << sql << ": " << value.error().message();
    return value && *value ? **value : std::nullopt;
  }

  // The first column of the first row as text (NULL or no row as nothing).
  template <class... Args>
  std::optional<std::string> text(std::string_view sql, const Args&... args) const {
    auto value = db::queries::query_optional(
        pool(), sql, [](const db::Statement& s) { return s.column_optional_text(0); }, args...);
    if (!value) ADD_FAILURE() << sql << ": " << value.error().message();
    return value && *value ? **value : std::nullopt;
  }

  // SQLite's current Unix time; compare stamps with EXPECT_NEAR(stamp, db.now(), 1) (the clock may tick).
  std::int64_t now() const { return int64("SELECT unixepoch()").value_or(0); }
};

}  // namespace vexo::test

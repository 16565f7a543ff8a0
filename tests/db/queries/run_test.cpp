/*
 * Runs statements against a scratch database with one small table, showing how bound values,
 * NULLs, absent rows and SQLite errors come back.
 */
#include "db/queries/run.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vexo::db::queries {
namespace {

TEST(QueryRunTest, ListsOptionalsAndErrorsAsDatabaseErrors) {
  test::TempDir dir;
  auto pool = DbPool::create((dir.path() / "q.db").string());
  ASSERT_TRUE(pool);
  ASSERT_TRUE(execute(*pool, "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)"));
  // The empty optional is bound as NULL, so the list below reads nullopt for id 2.
  ASSERT_TRUE(
      execute(*pool, "INSERT INTO t (id, name) VALUES (?1, ?2), (?3, ?4)", 1, "a", 2, std::optional<std::string>()));

  const auto names =
      query_list(*pool, "SELECT name FROM t ORDER BY id", [](const Statement& s) { return s.column_optional_text(0); });
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::optional<std::string>>{"a", std::nullopt}));

  // No row has id 99, which is a success holding an empty optional and not an error.
  const auto none = query_optional(
      *pool, "SELECT name FROM t WHERE id = ?1", [](const Statement& s) { return s.column_text(0); }, 99);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  const auto bad = execute(*pool, "INSERT INTO missing VALUES (1)");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "database error: no such table: missing");
}

}  // namespace
}  // namespace vexo::db::queries

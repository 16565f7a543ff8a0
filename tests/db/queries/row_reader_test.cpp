/*
 * Runs literal SELECT statements through two mapping functions, one fetching columns by name and
 * one by position, and compares the outcome with an expected record or an exact database error.
 * Both mappers fill the same struct in the same order, so one case table serves them both. The
 * rows come from the SELECT text itself; the migrated database only supplies a connection pool.
 * The later tests cover name matching, missing columns, and how lists and single-row reads fail.
 */
#include "db/queries/row_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "support/migrated_db.hpp"

namespace vexo::db::queries {
namespace {

// One record with a field of every kind the reader fills.
struct ReaderProbe {
  std::string text;
  std::optional<std::string> maybe_text;
  std::int64_t number = 0;
  std::optional<std::int64_t> maybe_number;
  bool operator==(const ReaderProbe&) const = default;
};

// The get calls are not checked one by one; finish_row turns the reader's state into either the
// record or the error. Their order matters: the last table case has a bad mt and a bad n, and
// expects the error of mt, which is fetched first.
QueryResult<ReaderProbe> reader_probe_by_name(const Statement& row) {
  RowReader r(row);
  ReaderProbe p;
  r.get("t", p.text);
  r.get("mt", p.maybe_text);
  r.get("n", p.number);
  r.get("mn", p.maybe_number);
  return finish_row(r, std::move(p));
}

// Relies on the column order t, mt, n, mn in each SELECT. Reordering columns there would break
// this mapper while the one by name kept working.
QueryResult<ReaderProbe> reader_probe_by_position(const Statement& row) {
  RowReader r(row);
  ReaderProbe p;
  r.get_at(0, p.text);
  r.get_at(1, p.maybe_text);
  r.get_at(2, p.number);
  r.get_at(3, p.maybe_number);
  return finish_row(r, std::move(p));
}

struct ReaderCase {
  const char* select;  // one row with the columns t, mt, n, mn (or a fault)
  std::optional<ReaderProbe> record;
  // Bare text, without the "database error: " prefix that message() puts in front. Null when
  // record is set.
  const char* error;  // the database error's text when record is absent
};

const ReaderCase kReaderCases[] = {
    {"SELECT 'a' AS t, 'b' AS mt, 7 AS n, -3 AS mn", ReaderProbe{"a", "b", 7, -3}, nullptr},
    {"SELECT '' AS t, NULL AS mt, 0 AS n, NULL AS mn", ReaderProbe{"", std::nullopt, 0, std::nullopt}, nullptr},
    {"SELECT 'é漢' AS t, '' AS mt, 9223372036854775807 AS n, 0 AS mn", ReaderProbe{"é漢", "", INT64_MAX, 0}, nullptr},
    // A NULL is never read as an empty value.
    {"SELECT NULL AS t, 'b' AS mt, 1 AS n, 1 AS mn", std::nullopt, "Invalid column type Null at index: 0, name: t"},
    {"SELECT 'a' AS t, 'b' AS mt, NULL AS n, 1 AS mn", std::nullopt, "Invalid column type Null at index: 2, name: n"},
    // Another storage class than the field's type.
    {"SELECT 5 AS t, 'b' AS mt, 1 AS n, 1 AS mn", std::nullopt, "Invalid column type Integer at index: 0, name: t"},
    {"SELECT 'a' AS t, 5 AS mt, 1 AS n, 1 AS mn", std::nullopt, "Invalid column type Integer at index: 1, name: mt"},
    {"SELECT 'a' AS t, 'b' AS mt, '1' AS n, 1 AS mn", std::nullopt, "Invalid column type Text at index: 2, name: n"},
    {"SELECT 'a' AS t, 'b' AS mt, 1 AS n, 1.5 AS mn", std::nullopt, "Invalid column type Real at index: 3, name: mn"},
    {"SELECT x'61' AS t, 'b' AS mt, 1 AS n, 1 AS mn", std::nullopt, "Invalid column type Blob at index: 0, name: t"},
    // Text that is not UTF-8.
    {"SELECT CAST(x'ff61' AS TEXT) AS t, 'b' AS mt, 1 AS n, 1 AS mn", std::nullopt,
     "Invalid UTF-8 text at index: 0, name: t"},
    // The first failing field decides.
    {"SELECT 'a' AS t, 1 AS mt, NULL AS n, 1 AS mn", std::nullopt, "Invalid column type Integer at index: 1, name: mt"},
};

// Each case runs once per mapper and expects the same error text from both, so a failed read by
// position must still report the column's name.
TEST(RowReaderTest, ReadsFieldsStrictlyByNameAndByPosition) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  for (const auto& c : kReaderCases) {
    SCOPED_TRACE(c.select);
    for (auto map : {reader_probe_by_name, reader_probe_by_position}) {
      const auto got = read_optional(db.pool(), c.select, map);
      if (c.record) {
        ASSERT_TRUE(got) << got.error().message();
        // The result holds an optional record, so an unexpectedly absent row also fails this
        // comparison.
        EXPECT_EQ(*got, c.record);
      } else {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), common::AppError::database(c.error));
      }
    }
  }
}

TEST(RowReaderTest, MatchesNamesWithoutAsciiCaseAndTakesTheFirstMatch) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  // T and the trailing t both match the requested "t", and the leftmost one supplies 'first'.
  const auto got =
      read_optional(db.pool(), "SELECT 'first' AS T, 'x' AS Mt, 1 AS N, 2 AS MN, 'second' AS t", reader_probe_by_name);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, (ReaderProbe{"first", "x", 1, 2}));
}

TEST(RowReaderTest, MissingColumnsFail) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  // Only indexes 0 to 2 exist here, so both the name mn and position 3 are out of reach.
  const auto by_name = read_optional(db.pool(), "SELECT 'a' AS t, 'b' AS mt, 1 AS n", reader_probe_by_name);
  ASSERT_FALSE(by_name);
  EXPECT_EQ(by_name.error(), common::AppError::database("Invalid column name: mn"));
  const auto by_position = read_optional(db.pool(), "SELECT 'a' AS t, 'b' AS mt, 1 AS n", reader_probe_by_position);
  ASSERT_FALSE(by_position);
  EXPECT_EQ(by_position.error(), common::AppError::database("Invalid column index: 3"));
}

TEST(RowReaderTest, ListsFailWholeOnTheirFirstBadRowAndReturningNeedsARow) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  // A UNION ALL takes its column names from the first SELECT, so the later rows need no aliases.
  // Row 2 has text in n and row 3 a NULL; the error must name Text, the earlier fault, and the
  // good first row is not handed out.
  const auto list = read_list(db.pool(),
                              "SELECT 'a' AS t, NULL AS mt, 1 AS n, NULL AS mn UNION ALL "
                              "SELECT 'b', NULL, 'two', NULL UNION ALL SELECT 'c', NULL, NULL, NULL",
                              reader_probe_by_name);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), common::AppError::database("Invalid column type Text at index: 2, name: n"));

  const auto none =
      read_one(db.pool(), "SELECT 'a' AS t, NULL AS mt, 1 AS n, NULL AS mn WHERE 0", reader_probe_by_name);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), common::AppError::database("Query returned no rows"));
}

}  // namespace
}  // namespace vexo::db::queries

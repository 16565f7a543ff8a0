/*
 * Exercises the SQLite wrapper against real databases, in memory where one connection is enough
 * and in a temporary file where two must share data. A connection prepares a text into a
 * statement, which is bound, stepped or run, read by column and reset before it is used again.
 * Failures come back as values whose error is SQLite's own text, and the tests compare that text
 * exactly. The later tests cover reuse of compiled statements, where a statement handed out again
 * must show no trace of its earlier use.
 */
#include "db/sqlite.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace vexo::db {
namespace {

// Every open of ":memory:" creates a separate empty database that lives as long as its connection,
// so tests share no tables.
Connection sqlite_memory() {
  auto conn = Connection::open(":memory:");
  EXPECT_TRUE(conn.has_value()) << conn.error();
  return std::move(*conn);
}

// Returns the first column of the first row as an integer. The query must yield a row, which an
// aggregate without GROUP BY does even on an empty table.
std::int64_t sqlite_count(Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  // ASSERT macros return without a value and so cannot be used in a function with a result, which
  // is why the helpers use EXPECT.
  EXPECT_TRUE(stmt.has_value()) << stmt.error();
  // The fallback in value_or is the outcome that is not expected, so an error from step() fails
  // the comparison. The same pattern recurs below, with Step::Row as the fallback where Done is
  // expected.
  EXPECT_EQ(stmt->step().value_or(Step::Done), Step::Row);
  return stmt->column_int64(0);
}

TEST(SqliteStatementTest, ValuesRoundTripWithTheirStorageClass) {
  auto conn = sqlite_memory();
  // Column x has no declared type, so SQLite applies no conversion and typeof() reports the
  // storage class that was bound. A declared type such as TEXT would turn the numbers into text.
  ASSERT_TRUE(conn.exec("CREATE TABLE v (id INTEGER PRIMARY KEY, x)").has_value());
  auto insert = conn.prepare("INSERT INTO v (id, x) VALUES (?1, ?2)");
  ASSERT_TRUE(insert.has_value()) << insert.error();

  // The explicit length keeps all three bytes. Built from the literal alone, the string would end
  // at the NUL and hold just "a".
  const std::string with_nul("a\0b", 3);
  const Blob bytes{0, 1, 255};
  std::int64_t id = 0;
  // Binds the next id to ?1 and the value to ?2. The ids follow the order of the calls, so
  // inserting a call in the middle shifts the row numbers that the checks below rely on. The reset
  // is needed before the same statement can take the next pair.
  auto add = [&](auto value) {
    ASSERT_TRUE(insert->bind_all(++id, value).has_value());
    ASSERT_TRUE(insert->run().has_value());
    ASSERT_TRUE(insert->reset().has_value());
  };
  // The two ends of the 64-bit range show that no value passes through a narrower integer or a
  // double on its way.
  add(std::numeric_limits<std::int64_t>::min());  // 1
  add(std::numeric_limits<std::int64_t>::max());  // 2
  add(true);                                      // 3
  add(2.5);                                       // 4
  add(std::string(""));                           // 5: empty text is text, not NULL
  add(with_nul);                                  // 6
  add("héllo ✓");                                 // 7
  add(bytes);                                     // 8
  add(Blob{});                                    // 9: empty blob is a blob, not NULL
  add(std::nullopt);                              // 10
  add(std::optional<std::string>());              // 11
  add(std::optional<std::int64_t>(7));            // 12

  auto select = conn.prepare("SELECT x, typeof(x) FROM v WHERE id = ?1");
  ASSERT_TRUE(select.has_value());
  // Leaves select standing on the requested row and returns the storage class from column 1. The
  // checks that follow each call read column 0 of that row, so they must come before the next
  // call.
  auto row = [&](std::int64_t which) {
    EXPECT_TRUE(select->reset().has_value());
    EXPECT_TRUE(select->bind(1, which).has_value());
    EXPECT_EQ(select->step().value_or(Step::Done), Step::Row) << which;
    return select->column_text(1);
  };
  EXPECT_EQ(row(1), "integer");
  EXPECT_EQ(select->column_int64(0), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(row(2), "integer");
  EXPECT_EQ(select->column_int64(0), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(row(3), "integer");
  // SQLite has no boolean type: true was stored as an integer, as the line above confirms.
  EXPECT_TRUE(select->column_bool(0));
  EXPECT_EQ(row(4), "real");
  EXPECT_EQ(select->column_double(0), 2.5);
  EXPECT_EQ(row(5), "text");
  EXPECT_EQ(select->column_optional_text(0), std::optional<std::string>(""));
  EXPECT_EQ(row(6), "text");
  EXPECT_EQ(select->column_text(0), with_nul);
  EXPECT_EQ(row(7), "text");
  EXPECT_EQ(select->column_text(0), "héllo ✓");
  EXPECT_EQ(row(8), "blob");
  EXPECT_EQ(select->column_blob(0), bytes);
  EXPECT_EQ(row(9), "blob");
  EXPECT_EQ(select->column_optional_blob(0), std::optional<Blob>(Blob{}));
  // Row 10 was bound from nullopt and row 11 from an empty optional, and both must read as NULL.
  for (std::int64_t null_row : {10, 11}) {
    EXPECT_EQ(row(null_row), "null");
    EXPECT_TRUE(select->column_is_null(0));
    EXPECT_EQ(select->column_optional_int64(0), std::nullopt);
    EXPECT_EQ(select->column_optional_double(0), std::nullopt);
    EXPECT_EQ(select->column_optional_text(0), std::nullopt);
    EXPECT_EQ(select->column_optional_blob(0), std::nullopt);
    // The plain getters turn NULL into an empty string or 0. Telling row 10 from the empty text in
    // row 5 takes column_is_null or an optional getter.
    EXPECT_EQ(select->column_text(0), "");
    EXPECT_EQ(select->column_int64(0), 0);
  }
  EXPECT_EQ(row(12), "integer");
  EXPECT_EQ(select->column_optional_int64(0), std::optional<std::int64_t>(7));
}

TEST(SqliteErrorTest, ErrorsCarrySqliteMessageVerbatim) {
  auto conn = sqlite_memory();
  ASSERT_TRUE(conn.exec("CREATE TABLE u (x TEXT UNIQUE NOT NULL); INSERT INTO u VALUES ('a');").has_value());

  // A syntax error is already reported by prepare, before any statement exists.
  EXPECT_EQ(conn.prepare("SELEC 1").error(), "near \"SELEC\": syntax error");
  EXPECT_EQ(conn.exec("INSERT INTO nope VALUES (1)").error(), "no such table: nope");

  auto insert = conn.prepare("INSERT INTO u (x) VALUES (?1)");
  ASSERT_TRUE(insert.has_value());
  ASSERT_TRUE(insert->bind(1, "a").has_value());
  EXPECT_EQ(insert->step().error(), "UNIQUE constraint failed: u.x");
  ASSERT_TRUE(insert->reset().has_value());
  // reset clears the bindings: an unbound parameter is NULL.
  EXPECT_EQ(insert->run().error(), "NOT NULL constraint failed: u.x");
  // A statement that failed must be reset before it takes new bindings.
  EXPECT_EQ(insert->bind(1, "b").error(), "bad parameter or other API misuse");
  ASSERT_TRUE(insert->reset().has_value());
  // The statement has a single parameter, so index 2 is out of range.
  EXPECT_EQ(insert->bind(2, 1).error(), "column index out of range");
}

// The path exists but is no file, and the failure must show at open, not at the first query.
TEST(SqliteErrorTest, OpeningADirectoryFails) {
  test::TempDir dir;
  const auto conn = Connection::open(dir.path().string());
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error(), "unable to open database file");
}

TEST(SqliteConnectionTest, RowidAndChangesReportTheLastWrite) {
  auto conn = sqlite_memory();
  ASSERT_TRUE(conn.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER);"
                        "INSERT INTO t (n) VALUES (1), (1), (2);")
                  .has_value());
  // One INSERT wrote three rows with ids 1, 2 and 3, and the last of them is reported.
  EXPECT_EQ(conn.last_insert_rowid(), 3);
  ASSERT_TRUE(conn.exec("UPDATE t SET n = 5 WHERE n = 1").has_value());
  // Two of the three rows had n = 1.
  EXPECT_EQ(conn.changes(), 2);
}

TEST(SqliteConnectionTest, BlankSqlPreparesToAStatementThatIsDone) {
  auto conn = sqlite_memory();
  // SQLite compiles such texts to no statement at all and reports no error, so the wrapper has to
  // answer step() and column_count() without one.
  for (const char* sql : {"", "   ", "-- only a comment"}) {
    auto stmt = conn.prepare(sql);
    ASSERT_TRUE(stmt.has_value()) << sql;
    EXPECT_EQ(stmt->step().value_or(Step::Row), Step::Done) << sql;
    EXPECT_EQ(stmt->column_count(), 0);
  }
}

TEST(SqliteTransactionTest, CommitKeepsAndEveryOtherEndDiscards) {
  auto conn = sqlite_memory();
  ASSERT_TRUE(conn.exec("CREATE TABLE t (n INTEGER)").has_value());
  {
    auto tx = conn.transaction();
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(conn.exec("INSERT INTO t VALUES (1)").has_value());
    ASSERT_TRUE(tx->commit().has_value());
  }
  {
    // Immediate takes the write lock when the transaction begins, not at its first write.
    auto tx = conn.transaction(TransactionMode::Immediate);
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(conn.exec("INSERT INTO t VALUES (2)").has_value());
  }  // dropped: rolled back
  {
    auto tx = conn.transaction();
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(conn.exec("INSERT INTO t VALUES (3)").has_value());
    ASSERT_TRUE(tx->rollback().has_value());
    // After a rollback the transaction is over, so a commit must report an error instead of
    // seeming to succeed.
    EXPECT_FALSE(tx->commit().has_value());
  }
  // The comparison yields 1 only if the value 1 alone is left. Had the 2 survived, the joined text
  // would hold both values and the result would be 0.
  EXPECT_EQ(sqlite_count(conn, "SELECT group_concat(n) = '1' FROM t"), 1);
  // No transaction is left open: a new one can begin.
  EXPECT_TRUE(conn.transaction().has_value());
}

TEST(SqliteTransactionTest, NestedBeginFailsWithSqliteMessage) {
  auto conn = sqlite_memory();
  // Stays open to the end of the test, so the second BEGIN meets a running transaction.
  auto outer = conn.transaction();
  ASSERT_TRUE(outer.has_value());
  const auto inner = conn.transaction();
  ASSERT_FALSE(inner.has_value());
  EXPECT_EQ(inner.error(), "cannot start a transaction within a transaction");
}

TEST(SqliteConnectionTest, FileDatabaseIsSharedBetweenConnections) {
  test::TempDir dir;
  const auto path = (dir.path() / "t.db").string();
  auto writer = Connection::open(path);
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(writer->exec("CREATE TABLE t (n); INSERT INTO t VALUES (42);").has_value());
  // The second connection reads what the first has committed to the file, and its read-only mode
  // makes the later INSERT fail.
  auto reader = Connection::open(path, kOpenReadOnly);
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(sqlite_count(*reader, "SELECT n FROM t"), 42);
  EXPECT_EQ(reader->exec("INSERT INTO t VALUES (1)").error(), "attempt to write a readonly database");
}

// A connection hands out its earlier compilation of a text again: it must behave like a fresh one.
TEST(SqliteStatementCacheTest, AReusedStatementStartsUnboundAndAtItsFirstRow) {
  auto conn = sqlite_memory();
  ASSERT_TRUE(conn.exec("CREATE TABLE t (n INTEGER UNIQUE); INSERT INTO t VALUES (1), (2), (3);").has_value());
  // Both prepare calls get the same text, which is what lets the connection hand out its earlier
  // compilation.
  const std::string select = "SELECT n FROM t WHERE n >= ?1 ORDER BY n";
  {
    auto first = conn.prepare(select);
    ASSERT_TRUE(first.has_value());
    // With ?1 = 2 the rows 2 and 3 qualify. Only the first is read, so the statement is dropped
    // while a row is still pending.
    ASSERT_TRUE(first->bind(1, 2).has_value());
    ASSERT_EQ(first->step().value_or(Step::Done), Step::Row);
    EXPECT_EQ(first->column_int64(0), 2);
  }  // dropped in the middle of its rows, with a binding
  auto again = conn.prepare(select);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->step().value_or(Step::Row), Step::Done);  // ?1 is NULL again: no row qualifies
  ASSERT_TRUE(again->reset().has_value());
  // A binding of 1 must give row 1. If the old position had survived, a later row would come
  // first.
  ASSERT_TRUE(again->bind(1, 1).has_value());
  ASSERT_EQ(again->step().value_or(Step::Done), Step::Row);
  EXPECT_EQ(again->column_int64(0), 1);

  const std::string insert = "INSERT INTO t VALUES (?1)";
  {
    auto failing = conn.prepare(insert);
    ASSERT_TRUE(failing.has_value());
    // The value 3 is already in the UNIQUE column, so the step fails.
    ASSERT_TRUE(failing->bind(1, 3).has_value());
    EXPECT_EQ(failing->step().error(), "UNIQUE constraint failed: t.n");
  }  // dropped after a failed step
  // Same text as the failed insert: neither the error nor the old value 3 may carry over.
  auto retry = conn.prepare(insert);
  ASSERT_TRUE(retry.has_value());
  ASSERT_TRUE(retry->bind(1, 4).has_value());
  EXPECT_TRUE(retry->run().has_value());
  EXPECT_EQ(sqlite_count(conn, "SELECT count(*) FROM t"), 4);
}

TEST(SqliteStatementCacheTest, StatementsOfOneTextHeldAtOnceRunIndependently) {
  auto conn = sqlite_memory();
  ASSERT_TRUE(conn.exec("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1), (2), (3);").has_value());
  const std::string select = "SELECT n FROM t ORDER BY n";
  // Stands on its first row while the loop prepares the same text, so the inner statement needs a
  // compilation of its own. The second round can then reuse the one that the first round gave
  // back.
  auto outer = conn.prepare(select);
  ASSERT_TRUE(outer.has_value());
  ASSERT_EQ(outer->step().value_or(Step::Done), Step::Row);
  for (int round = 0; round < 2; ++round) {
    auto inner = conn.prepare(select);
    ASSERT_TRUE(inner.has_value());
    std::string seen;
    while (inner->step().value_or(Step::Done) == Step::Row) seen += std::to_string(inner->column_int64(0));
    EXPECT_EQ(seen, "123");
  }
  // Moving statements around hands back or finalises each exactly once (the sanitizers watch this).
  Statement moved = std::move(*outer);
  // The move keeps the position: outer had read row 1, so the next row is 2.
  ASSERT_EQ(moved.step().value_or(Step::Done), Step::Row);
  EXPECT_EQ(moved.column_int64(0), 2);
  // Assigning over a statement in the middle of its rows must release the old one, and the new one
  // starts again at row 1.
  moved = std::move(*conn.prepare(select));
  ASSERT_EQ(moved.step().value_or(Step::Done), Step::Row);
  EXPECT_EQ(moved.column_int64(0), 1);
}

TEST(SqliteStatementCacheTest, AReusedStatementFollowsSchemaChanges) {
  // Two connections can see the same table only through a file.
  test::TempDir dir;
  const auto path = (dir.path() / "t.db").string();
  auto reader = Connection::open(path);
  auto writer = Connection::open(path);
  ASSERT_TRUE(reader.has_value() && writer.has_value());
  ASSERT_TRUE(writer->exec("CREATE TABLE t (n); INSERT INTO t VALUES (1);").has_value());
  const std::string select = "SELECT * FROM t";
  {
    // Dropped at the end of its block, so its read is over before the writer changes the table.
    auto before = reader->prepare(select);
    ASSERT_TRUE(before.has_value());
    ASSERT_EQ(before->step().value_or(Step::Done), Step::Row);
    EXPECT_EQ(before->column_count(), 1);
  }
  // Another connection adds a column: the reader's next run of the text sees it.
  ASSERT_TRUE(writer->exec("ALTER TABLE t ADD COLUMN m DEFAULT 9").has_value());
  {
    auto after = reader->prepare(select);
    ASSERT_TRUE(after.has_value());
    ASSERT_EQ(after->step().value_or(Step::Done), Step::Row);
    // Checked after the step, since SQLite notices a changed schema and compiles the text again
    // when the statement runs. The assertion also guards the reads of column 1 below.
    ASSERT_EQ(after->column_count(), 2);
    EXPECT_EQ(after->column_name(1), "m");
    // The row was written before the column existed and so shows the column's default.
    EXPECT_EQ(after->column_int64(1), 9);
  }
  // The table goes: the text fails with SQLite's message, whether at compiling or at running it.
  ASSERT_TRUE(writer->exec("DROP TABLE t").has_value());
  auto gone = reader->prepare(select);
  const std::string error = gone ? gone->step().error() : gone.error();
  EXPECT_EQ(error, "no such table: t");
}

TEST(SqliteStatementCacheTest, AStatementDroppedAfterItsConnectionIsStillFinalised) {
  // Declared outside the block so that it outlives the connection.
  std::optional<Statement> late;
  {
    auto conn = sqlite_memory();
    ASSERT_TRUE(conn.exec("CREATE TABLE t (n); INSERT INTO t VALUES (5);").has_value());
    auto stmt = conn.prepare("SELECT n FROM t");
    ASSERT_TRUE(stmt.has_value());
    ASSERT_EQ(stmt->step().value_or(Step::Done), Step::Row);
    // The statement is moved out while it stands on a row, so the connection goes away with a
    // query still unfinished.
    late.emplace(std::move(*stmt));
  }
  late.reset();  // the sanitizers report a leak or a use after free here
}

}  // namespace
}  // namespace vexo::db

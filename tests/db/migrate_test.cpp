/*
 * Exercises the cutting of a migration file to its Up section, the runner that applies a set of
 * files, and the lookup of the embedded files. The runner tests use a private in-memory SQLite
 * database, run a small set against it and read the outcome back from the _vexo_migrations table,
 * the schema table and the captured log. Every connection starts with foreign keys enforced, so a
 * test can tell whether the runner restored that setting. The tests of embedded files skip
 * themselves when the build contains none.
 */
#include "db/migrate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/log.hpp"

namespace vexo::db::migrate {
namespace {

namespace log = common::log;

Connection migrate_memory() {
  auto conn = Connection::open(":memory:");
  EXPECT_TRUE(conn.has_value());
  EXPECT_TRUE(conn->exec("PRAGMA foreign_keys = ON;").has_value());
  return std::move(*conn);
}

// Rows of a one-column-or-more query, each row's columns joined with '|'.
std::vector<std::string> migrate_rows(Connection& conn, const std::string& sql) {
  std::vector<std::string> rows;
  auto stmt = conn.prepare(sql);
  // The error text is evaluated only when the check fails, so it is not read from a valid
  // statement.
  EXPECT_TRUE(stmt.has_value()) << sql << ": " << stmt.error();
  if (!stmt) return rows;
  // A step error is treated as the end of the rows, so it shows up in the comparison as a shorter
  // list.
  while (stmt->step().value_or(Step::Done) == Step::Row) {
    std::string row;
    for (int i = 0; i < stmt->column_count(); ++i) row += (i ? "|" : "") + stmt->column_text(i);
    rows.push_back(row);
  }
  return rows;
}

// Ordering is by the numeric version and not by name, so 1000 comes after 5 and negative versions
// come first. A row reads like "1|0001_users.sql".
std::vector<std::string> migrate_recorded(Connection& conn) {
  return migrate_rows(conn, "SELECT version, name FROM _vexo_migrations ORDER BY version");
}

// The messages of the captured records with a given message, with their fields.
std::vector<std::string> migrate_log_lines(const log::Capture& capture) {
  // Each record becomes its message followed by " key=value" for every field, in logged order. The
  // level is left out, so a test that cares about it must ask the capture itself.
  std::vector<std::string> lines;
  for (const auto& r : capture.records()) {
    if (r.target != "vexo_db::migrate") continue;
    std::string line = r.message;
    for (const auto& f : r.fields) line += " " + f.key + "=" + f.value;
    lines.push_back(line);
  }
  return lines;
}

TEST(UpSectionTest, CutsTheSectionBetweenTheMarkers) {
  // A file with a section comes back with its lines joined by LF and without a final line end:
  // "SELECT 1;\r\nSELECT 2;\r\n" becomes "SELECT 1;\nSELECT 2;". A file without any goose
  // annotation comes back untouched, CRLF included. One that has annotations but no Up marker
  // yields nothing, so its text is not run by mistake.
  const struct {
    const char* name;
    std::string content;
    std::string expected;
  } cases[] = {
      {"both markers", "-- +goose Up\nCREATE TABLE a (x);\n-- +goose Down\nDROP TABLE a;\n", "CREATE TABLE a (x);"},
      {"lines before Up dropped", "-- header\nSELECT 0;\n-- +goose Up\nSELECT 1;\n", "SELECT 1;"},
      {"markers trimmed, kept lines not", "  \t-- +goose Up  \n  SELECT 1;\t\n   -- +goose Down\nSELECT 2;",
       "  SELECT 1;\t"},
      {"marker is a prefix match", "-- +goose Up tail\nSELECT 1;\n-- +goose Down here\nSELECT 2;\n", "SELECT 1;"},
      {"CRLF line ends", "-- +goose Up\r\nSELECT 1;\r\nSELECT 2;\r\n-- +goose Down\r\nDROP;\r\n",
       "SELECT 1;\nSELECT 2;"},
      {"CR not before LF kept", "-- +goose Up\nSELECT 1;\r", "SELECT 1;\r"},
      {"Down before Up stops everything", "-- +goose Down\nDROP;\n-- +goose Up\nSELECT 1;\n", ""},
      {"no markers: whole file", "CREATE TABLE a (x);\r\nCREATE TABLE b (y);\n",
       "CREATE TABLE a (x);\r\nCREATE TABLE b (y);\n"},
      {"other goose annotations stay",
       "-- +goose Up\n-- +goose StatementBegin\nCREATE TRIGGER t;\n-- +goose StatementEnd\n",
       "-- +goose StatementBegin\nCREATE TRIGGER t;\n-- +goose StatementEnd"},
      {"annotation elsewhere, nothing kept", "-- +goose StatementBegin\nSELECT 1;\n", ""},
      {"empty section", "-- +goose Up\n-- +goose Down\nDROP TABLE a;\n", ""},
      {"blank lines inside are kept", "-- +goose Up\n\nSELECT 1;\n\n-- +goose Down\n", "\nSELECT 1;\n"},
      {"second Up marker is dropped", "-- +goose Up\nSELECT 1;\n-- +goose Up\nSELECT 2;\n", "SELECT 1;\nSELECT 2;"},
      {"marker text not at the line start", "-- +goose Up\nSELECT '-- +goose Down';\n", "SELECT '-- +goose Down';"},
      {"empty file", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(up_section(c.content), c.expected) << c.name;
}

// The set mixes the accepted shapes: LF and CRLF files, an empty Up section and a file without
// markers. The index in 0005 needs the table from 0003, so applying in list order alone would not
// prove the sorting, but the log order does. Version 2 is left out so that gaps are covered, and a
// later test fills it with a foreign row.
const MigrationFile kFixtureSet[] = {
    // Out of order on purpose: the runner sorts by name.
    {"0003_notes.sql",
     "-- +goose Up\nCREATE TABLE notes (id INTEGER PRIMARY KEY, user_id INTEGER REFERENCES users(id) ON DELETE "
     "CASCADE);\n-- +goose Down\nDROP TABLE notes;\n"},
    {"0001_users.sql",
     "-- +goose Up\r\nCREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT);\r\n-- +goose Down\r\nDROP TABLE "
     "users;\r\n"},
    {"0004_empty.sql", "-- +goose Up\n-- +goose Down\nDROP TABLE users;\n"},
    {"0005_plain.sql", "CREATE INDEX idx_notes_user_id ON notes(user_id);\n"},
};

TEST(RunMigrationsTest, FreshDatabaseAppliesEveryFileInNameOrder) {
  auto conn = migrate_memory();
  log::Capture capture;
  ASSERT_TRUE(run_migrations(conn, kFixtureSet).has_value());
  // The file with the empty section is recorded as well, otherwise it would come up as pending at
  // every start.
  EXPECT_EQ(migrate_recorded(conn),
            (std::vector<std::string>{"1|0001_users.sql", "3|0003_notes.sql", "4|0004_empty.sql", "5|0005_plain.sql"}));
  EXPECT_EQ(migrate_log_lines(capture), (std::vector<std::string>{
                                            "applying migration version=1 filename=0001_users.sql",
                                            "applying migration version=3 filename=0003_notes.sql",
                                            "applying migration version=4 filename=0004_empty.sql",
                                            "applying migration version=5 filename=0005_plain.sql",
                                            "migrations applied successfully applied_count=4",
                                        }));
  // The index exists only if the file without markers was run as a whole.
  EXPECT_EQ(migrate_rows(conn, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"),
            std::vector<std::string>{"idx_notes_user_id"});
  // No file sets applied_at, so the pattern checks the date and time that the bookkeeping fills in
  // for all 4 rows.
  EXPECT_EQ(migrate_rows(conn,
                         "SELECT count(*) FROM _vexo_migrations WHERE applied_at GLOB "
                         "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'"),
            std::vector<std::string>{"4"});
  // The runner switches enforcement off while it works and must put it back.
  EXPECT_EQ(migrate_rows(conn, "PRAGMA foreign_keys"), std::vector<std::string>{"1"});
}

TEST(RunMigrationsTest, SecondRunAppliesNothing) {
  auto conn = migrate_memory();
  ASSERT_TRUE(run_migrations(conn, kFixtureSet).has_value());
  log::Capture capture;
  ASSERT_TRUE(run_migrations(conn, kFixtureSet).has_value());
  EXPECT_EQ(migrate_log_lines(capture), std::vector<std::string>{"database is up to date"});
  EXPECT_EQ(migrate_recorded(conn).size(), 4u);
}

TEST(RunMigrationsTest, AdoptsAppliedGooseVersions) {
  auto conn = migrate_memory();
  // Versions 1..20 recorded as applied by the earlier tool; 21 only as not applied; 0 is the tool's own.
  std::string goose =
      "CREATE TABLE goose_db_version (id INTEGER PRIMARY KEY AUTOINCREMENT, version_id INTEGER NOT NULL, "
      "is_applied INTEGER NOT NULL, tstamp TIMESTAMP DEFAULT (datetime('now')));"
      "INSERT INTO goose_db_version (version_id, is_applied) VALUES (0, 1), (21, 0), (7, 1);";
  // Version 7 is thereby recorded twice, which the goose table permits. The import has to cope
  // with the repeat although version is unique in the new table.
  for (int v = 1; v <= 20; ++v)
    goose += "INSERT INTO goose_db_version (version_id, is_applied) VALUES (" + std::to_string(v) + ", 1);";
  ASSERT_TRUE(conn.exec(goose).has_value());

  // Files 1..20 would fail if run; 21 and 22 must be applied.
  std::vector<std::string> names;
  for (int v = 1; v <= 22; ++v) {
    char name[32];
    std::snprintf(name, sizeof name, "%04d_step.sql", v);
    names.push_back(name);
  }
  std::vector<MigrationFile> set;
  // The table does not exist, so running any of these files would fail the whole call. Success
  // proves that they were skipped.
  for (int v = 1; v <= 20; ++v) set.push_back({names[v - 1], "SELECT * FROM never_there;"});
  set.push_back({names[20], "CREATE TABLE t21 (x);"});
  set.push_back({names[21], "CREATE TABLE t22 (x);"});

  log::Capture capture;
  ASSERT_TRUE(run_migrations(conn, set).has_value());
  std::vector<std::string> expected;
  // Imported rows get a made-up name from the bare number, without zero padding: version 5 gives
  // "5|5_goose_imported.sql", not the name of the file in the set.
  for (int v = 1; v <= 20; ++v) expected.push_back(std::to_string(v) + "|" + std::to_string(v) + "_goose_imported.sql");
  expected.push_back("21|0021_step.sql");
  expected.push_back("22|0022_step.sql");
  EXPECT_EQ(migrate_recorded(conn), expected);
  const auto lines = migrate_log_lines(capture);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "detected goose migration table, reconciling...");
  // Only the two files that were run are counted, not the 20 imported versions.
  EXPECT_EQ(lines.back(), "migrations applied successfully applied_count=2");

  // Reconciled again at the next start; rows already present are left alone.
  ASSERT_TRUE(conn.exec("UPDATE _vexo_migrations SET name = 'renamed' WHERE version = 5").has_value());
  ASSERT_TRUE(run_migrations(conn, set).has_value());
  EXPECT_EQ(migrate_rows(conn, "SELECT name FROM _vexo_migrations WHERE version = 5"),
            std::vector<std::string>{"renamed"});
  // The total is 20 imported plus 2 applied. Version 0 was not taken over, and the second run
  // added nothing.
  EXPECT_EQ(migrate_recorded(conn).size(), 22u);
}

TEST(RunMigrationsTest, FailingMigrationRollsBackAndKeepsEarlierOnes) {
  auto conn = migrate_memory();
  // The second file succeeds with two statements before its third one fails, so there is work to
  // undo: a new table and a row in a table from an earlier migration.
  const MigrationFile set[] = {
      {"0001_ok.sql", "-- +goose Up\nCREATE TABLE a (x);\n"},
      {"0002_bad.sql", "-- +goose Up\nCREATE TABLE b (x);\nINSERT INTO a VALUES (1);\nINSERT INTO nope VALUES (1);\n"},
      {"0003_later.sql", "-- +goose Up\nCREATE TABLE c (x);\n"},
  };
  log::Capture capture;
  const auto result = run_migrations(conn, set);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "migration error: migration 0002_bad.sql failed: no such table: nope");
  EXPECT_EQ(migrate_recorded(conn), std::vector<std::string>{"1|0001_ok.sql"});
  // Table b was rolled back, and c was never created because the run stops at the first failure.
  EXPECT_EQ(migrate_rows(conn, "SELECT name FROM sqlite_master WHERE name IN ('a', 'b', 'c')"),
            std::vector<std::string>{"a"});
  EXPECT_EQ(migrate_rows(conn, "SELECT count(*) FROM a"), std::vector<std::string>{"0"});
  // The setting must be restored on the failure path too, or the connection would go on without
  // enforcement.
  EXPECT_EQ(migrate_rows(conn, "PRAGMA foreign_keys"), std::vector<std::string>{"1"});
  EXPECT_TRUE(conn.transaction().has_value()) << "no transaction left open";
}

TEST(RunMigrationsTest, RecordedVersionsOutsideTheSetChangeNothing) {
  auto conn = migrate_memory();
  // Version 2 falls into the gap of the fixture set and 1000 lies above it. A runner that compared
  // files with the highest recorded version would skip all four, so each version has to be looked
  // up on its own.
  ASSERT_TRUE(conn.exec("CREATE TABLE _vexo_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL, "
                        "applied_at TEXT NOT NULL DEFAULT (datetime('now')));"
                        "INSERT INTO _vexo_migrations (version, name) VALUES (2, 'gone.sql'), (1000, 'future.sql');")
                  .has_value());
  ASSERT_TRUE(run_migrations(conn, kFixtureSet).has_value());
  EXPECT_EQ(migrate_recorded(conn),
            (std::vector<std::string>{"1|0001_users.sql", "2|gone.sql", "3|0003_notes.sql", "4|0004_empty.sql",
                                      "5|0005_plain.sql", "1000|future.sql"}));
}

TEST(RunMigrationsTest, ForeignKeysAreOffWhileAMigrationRebuildsAParent) {
  auto conn = migrate_memory();
  ASSERT_TRUE(run_migrations(conn, kFixtureSet).has_value());
  ASSERT_TRUE(
      conn.exec("INSERT INTO users (id, name) VALUES (1, 'a'); INSERT INTO notes (user_id) VALUES (1);").has_value());
  // The usual rebuild: copy the parent, drop it, rename the copy. With enforcement on, the drop would
  // cascade into notes; the migration's own pragma line cannot help inside its transaction.
  const MigrationFile rebuild[] = {
      {"0006_rebuild_users.sql",
       "-- +goose Up\nPRAGMA foreign_keys = ON;\nCREATE TABLE users_new (id INTEGER PRIMARY KEY, name TEXT, extra "
       "TEXT);\nINSERT INTO users_new (id, name) SELECT id, name FROM users;\nDROP TABLE users;\nALTER TABLE "
       "users_new RENAME TO users;\n"},
  };
  // The set holds only the new file. Versions recorded earlier need not be in it.
  ASSERT_TRUE(run_migrations(conn, rebuild).has_value());
  // The one note inserted above must still be there; a cascade from the dropped parent would leave
  // 0.
  EXPECT_EQ(migrate_rows(conn, "SELECT count(*) FROM notes"), std::vector<std::string>{"1"});
  EXPECT_EQ(migrate_rows(conn, "PRAGMA foreign_keys"), std::vector<std::string>{"1"});
}

TEST(RunMigrationsTest, SetErrorsHaveTheirTexts) {
  // The first four names have no usable number before the underscore: letters, digits followed by
  // a letter, nothing at all, and a value beyond the 64-bit limit of 9223372036854775807. The full
  // text is compared because it names the file at fault.
  const struct {
    std::vector<MigrationFile> set;
    std::string expected;
  } cases[] = {
      {{{"abc_x.sql", "SELECT 1;"}}, "migration error: invalid migration filename: abc_x.sql"},
      {{{"12a_x.sql", "SELECT 1;"}}, "migration error: invalid migration filename: 12a_x.sql"},
      {{{"_x.sql", "SELECT 1;"}}, "migration error: invalid migration filename: _x.sql"},
      {{{"99999999999999999999_x.sql", "SELECT 1;"}},
       "migration error: invalid migration filename: 99999999999999999999_x.sql"},
      // Two files of one version: the second cannot be recorded and leaves nothing behind.
      {{{"0001_a.sql", "CREATE TABLE a (x);"}, {"0001_b.sql", "CREATE TABLE b (x);"}},
       "migration error: failed to record migration 0001_b.sql: UNIQUE constraint failed: _vexo_migrations.version"},
  };
  for (const auto& c : cases) {
    // A new database for each case keeps the tables and records of one from affecting the next.
    auto conn = migrate_memory();
    const auto result = run_migrations(conn, c.set);
    ASSERT_FALSE(result.has_value()) << c.expected;
    EXPECT_EQ(result.error().message(), c.expected);
    // This matters for the repeated version: its SQL ran before the record was refused, so table b
    // must have been rolled back with it.
    EXPECT_EQ(migrate_rows(conn, "SELECT name FROM sqlite_master WHERE name = 'b'").size(), 0u);
  }
}

TEST(RunMigrationsTest, SignedVersionsParse) {
  auto conn = migrate_memory();
  // The number before the underscore may carry a sign. By name "+" sorts before "-", so the order
  // expected below comes from the query and not from the order of application.
  const MigrationFile set[] = {{"+7_plus.sql", "SELECT 1;"}, {"-3_minus.sql", "SELECT 1;"}};
  ASSERT_TRUE(run_migrations(conn, set).has_value());
  EXPECT_EQ(migrate_recorded(conn), (std::vector<std::string>{"-3|-3_minus.sql", "7|+7_plus.sql"}));
}

TEST(RunMigrationsTest, BookkeepingTableFailureIsReported) {
  auto conn = migrate_memory();
  // SQLite keeps tables and indexes in one namespace, so an index with the bookkeeping table's
  // name makes creating that table fail, even if the statement tolerates an existing table.
  ASSERT_TRUE(conn.exec("CREATE TABLE other (x); CREATE INDEX _vexo_migrations ON other(x);").has_value());
  const auto result = run_migrations(conn, kFixtureSet);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "migration error: failed to create migrations table: there is already an index named _vexo_migrations");
}

TEST(EmbeddedMigrationsTest, NamesAreSortedAndEachResolvesOnce) {
  const auto names = migration_names();
  if (names.empty()) GTEST_SKIP() << "no migration files are embedded in this build";
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (const auto name : names) {
    const auto file = get_migration(name);
    ASSERT_TRUE(file.has_value()) << name;
    EXPECT_EQ(file->name, name);
    EXPECT_FALSE(file->content.empty()) << name;
  }
  // Inflated once and kept: concurrent first lookups and later ones see the same bytes.
  std::vector<const char*> seen(8);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      // Each thread writes only its own element and takes i by value, so the threads share no
      // written slot. Leaving the block joins them all, which is why the pointers can be read
      // afterwards.
      threads.emplace_back([&, i] { seen[i] = get_migration(names.back())->content.data(); });
    }
  }
  // Addresses are compared, not text: a second inflation would give equal bytes at another place
  // and fail here.
  for (const auto* p : seen) EXPECT_EQ(p, get_migration(names.back())->content.data());
  // An unknown name is an ordinary empty result and not an error, and the empty name is treated
  // the same way.
  EXPECT_EQ(get_migration("no_such_file.sql"), std::nullopt);
  EXPECT_EQ(get_migration(""), std::nullopt);
}

TEST(EmbeddedMigrationsTest, FreshDatabaseGetsTheWholeSet) {
  const auto names = migration_names();
  if (names.empty()) GTEST_SKIP() << "no migration files are embedded in this build";
  auto conn = migrate_memory();
  log::Capture capture;
  // Without a set argument the runner takes the embedded files.
  ASSERT_TRUE(run_migrations(conn).has_value());
  std::vector<std::string> versions;
  // Versions run from 1 to 63 with 2 unused, which gives the 62 expected in the last log line.
  // Adding an embedded migration changes both numbers.
  for (int v = 1; v <= 63; ++v) {
    if (v != 2) versions.push_back(std::to_string(v));
  }
  EXPECT_EQ(migrate_rows(conn, "SELECT version FROM _vexo_migrations ORDER BY version"), versions);
  EXPECT_TRUE(capture.contains(log::Level::Info, "migrations applied successfully"));
  const auto lines = migrate_log_lines(capture);
  EXPECT_EQ(lines.back(), "migrations applied successfully applied_count=62");
}

}  // namespace
}  // namespace vexo::db::migrate

#pragma once
// Reads a migrated database's schema back as plain text values, so the schema tests can state what each
// table must look like as tables of expected values and compare them with what SQLite reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "db/migrate.hpp"
#include "db/pool.hpp"
#include "db/sqlite.hpp"
#include "support/migrated_db.hpp"
#include "support/temp_dir.hpp"

namespace vexo::db::schema_test {

inline constexpr bool kNotNull = true;
inline constexpr bool kNullable = false;
inline constexpr bool kUnique = true;
inline constexpr bool kPlain = false;

// One column as PRAGMA table_xinfo reports it.
struct Column {
  std::string name;
  std::string type;
  bool notnull = false;
  std::optional<std::string> dflt;  // the default's SQL text, e.g. "''" or "unixepoch()"
  int pk = 0;                       // position within the primary key; 0 when not part of it
};

// One index of a table. Named indexes are compared by name; the automatic index of a UNIQUE constraint
// has no name of ours and is compared by its columns (name left empty).
struct Index {
  std::string name;
  bool unique = false;
  std::string columns;  // "a, b" in key order, " DESC" after a descending key
  bool partial = false;
};

// One foreign key as PRAGMA foreign_key_list reports it.
struct ForeignKey {
  std::string from;
  std::string table;
  std::string to;
  std::string on_delete;  // "CASCADE", "SET NULL" or "NO ACTION"
};

// Everything a table's definition must have.
struct TableSpec {
  std::string name;
  std::vector<Column> columns;
  std::vector<Index> indexes;
  std::vector<ForeignKey> foreign_keys;
  bool autoincrement = false;
  std::vector<std::string> triggers = {};  // names, sorted
};

// Test names and failure messages show a table case by its name.
inline void PrintTo(const TableSpec& spec, std::ostream* os) { *os << spec.name; }

// Rows of a query, every value as text (NULL as no value).
using Row = std::vector<std::optional<std::string>>;

// Runs a query with its text parameters bound to ?1, ?2, ...
inline std::vector<Row> query_rows(Connection& conn, std::string_view sql,
                                   const std::vector<std::string>& params = {}) {
  std::vector<Row> rows;
  auto stmt = conn.prepare(sql);
  if (!stmt) {
    ADD_FAILURE() << "prepare failed: " << stmt.error() << "\n" << sql;
    return rows;
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (!stmt->bind_text(static_cast<int>(i + 1), params[i])) ADD_FAILURE() << "bind failed: " << sql;
  }
  while (true) {
    auto step = stmt->step();
    if (!step) {
      ADD_FAILURE() << "step failed: " << step.error() << "\n" << sql;
      return rows;
    }
    if (*step == Step::Done) return rows;
    Row row;
    for (int i = 0; i < stmt->column_count(); ++i) row.push_back(stmt->column_optional_text(i));
    rows.push_back(std::move(row));
  }
}

// The single value of a one-row, one-column query, or "NULL".
inline std::string query_value(Connection& conn, std::string_view sql, const std::vector<std::string>& params = {}) {
  const auto rows = query_rows(conn, sql, params);
  if (rows.size() != 1 || rows[0].size() != 1) {
    ADD_FAILURE() << "expected one value from: " << sql;
    return {};
  }
  return rows[0][0].value_or("NULL");
}

// Runs a batch and returns SQLite's error message, or "" when it succeeded.
inline std::string exec_error(Connection& conn, std::string_view sql) {
  auto result = conn.exec(sql);
  return result ? std::string() : result.error();
}

// Runs one statement with text parameters (no value: NULL) bound to ?1, ?2, ...; returns SQLite's error
// message, or "" when it succeeded.
inline std::string exec_bound(Connection& conn, std::string_view sql,
                              const std::vector<std::optional<std::string>>& params) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return stmt.error();
  for (std::size_t i = 0; i < params.size(); ++i) {
    auto bound = stmt->bind(static_cast<int>(i + 1), params[i]);
    if (!bound) return bound.error();
  }
  auto result = stmt->run();
  return result ? std::string() : result.error();
}

inline std::string quote_identifier(std::string_view name) { return "\"" + std::string(name) + "\""; }

inline std::string describe(const Column& c) {
  std::string out = c.name + " " + c.type;
  if (c.notnull) out += " NOT NULL";
  if (c.dflt) out += " DEFAULT " + *c.dflt;
  if (c.pk != 0) out += " PK" + std::to_string(c.pk);
  return out;
}

inline std::string describe(const Index& i) {
  std::string out = i.name.empty() ? std::string("<constraint>") : i.name;
  out += i.unique ? " UNIQUE (" : " (";
  out += i.columns + ")";
  if (i.partial) out += " WHERE ...";
  return out;
}

inline std::string describe(const ForeignKey& f) {
  return f.from + " -> " + f.table + "(" + f.to + ") ON DELETE " + f.on_delete;
}

template <class T>
std::vector<std::string> describe_all(const std::vector<T>& items, bool sorted) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(describe(item));
  if (sorted) std::sort(out.begin(), out.end());
  return out;
}

inline std::vector<Column> read_columns(Connection& conn, std::string_view table) {
  std::vector<Column> out;
  for (const auto& r : query_rows(conn, "PRAGMA table_xinfo(" + quote_identifier(table) + ")")) {
    // cid, name, type, notnull, dflt_value, pk, hidden
    if (r[6].value_or("0") != "0") continue;
    out.push_back(Column{*r[1], r[2].value_or(""), r[3] == "1", r[4], std::stoi(r[5].value_or("0"))});
  }
  return out;
}

inline std::vector<Index> read_indexes(Connection& conn, std::string_view table) {
  std::vector<Index> out;
  for (const auto& r : query_rows(conn, "PRAGMA index_list(" + quote_identifier(table) + ")")) {
    // seq, name, unique, origin (c: CREATE INDEX, u: UNIQUE constraint, pk: primary key), partial
    const std::string name = r[1].value_or("");
    const std::string origin = r[3].value_or("");
    if (origin == "pk") continue;  // the primary key is checked through the columns
    std::string columns;
    for (const auto& k : query_rows(conn, "PRAGMA index_xinfo(" + quote_identifier(name) + ")")) {
      // seqno, cid, name, desc, coll, key
      if (k[5] != "1") continue;
      if (!columns.empty()) columns += ", ";
      columns += k[2].value_or("<expr>");
      if (k[3] == "1") columns += " DESC";
    }
    out.push_back(Index{origin == "u" ? std::string() : name, r[2] == "1", columns, r[4] == "1"});
  }
  return out;
}

inline std::vector<ForeignKey> read_foreign_keys(Connection& conn, std::string_view table) {
  std::vector<ForeignKey> out;
  for (const auto& r : query_rows(conn, "PRAGMA foreign_key_list(" + quote_identifier(table) + ")")) {
    // id, seq, table, from, to, on_update, on_delete, match
    out.push_back(ForeignKey{r[3].value_or(""), r[2].value_or(""), r[4].value_or(""), r[6].value_or("")});
  }
  return out;
}

inline std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The CREATE statement SQLite keeps for an object, or "" when there is none.
inline std::string object_sql(Connection& conn, std::string_view name) {
  auto stmt = conn.prepare("SELECT sql FROM sqlite_master WHERE name = ?1");
  if (!stmt || !stmt->bind_text(1, name)) return {};
  const auto step = stmt->step();
  if (!step || *step != Step::Row || stmt->column_is_null(0)) return {};
  return stmt->column_text(0);
}

inline bool has_autoincrement(Connection& conn, std::string_view table) {
  return lower(object_sql(conn, table)).find("autoincrement") != std::string::npos;
}

// The arguments of a virtual table's USING clause, trimmed, e.g. {"key", "content='memories'"}.
inline std::vector<std::string> virtual_table_arguments(Connection& conn, std::string_view table) {
  const std::string sql = object_sql(conn, table);
  const auto open = sql.find('(');
  const auto close = sql.rfind(')');
  std::vector<std::string> out;
  if (open == std::string::npos || close == std::string::npos || close < open) return out;
  std::string current;
  auto flush = [&] {
    const auto first = current.find_first_not_of(" \t\r\n");
    const auto last = current.find_last_not_of(" \t\r\n");
    if (first != std::string::npos) out.push_back(current.substr(first, last - first + 1));
    current.clear();
  };
  for (std::size_t i = open + 1; i < close; ++i) {
    if (sql[i] == ',') {
      flush();
    } else {
      current += sql[i];
    }
  }
  flush();
  return out;
}

// Names of the triggers defined on a table, sorted.
inline std::vector<std::string> trigger_names(Connection& conn, std::string_view table) {
  std::vector<std::string> out;
  for (const auto& r :
       query_rows(conn, "SELECT name FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ?1 ORDER BY name",
                  {std::string(table)})) {
    out.push_back(r[0].value_or(""));
  }
  return out;
}

// Compares a table of the database with its expected definition.
inline void expect_table(Connection& conn, const TableSpec& spec) {
  SCOPED_TRACE("table " + spec.name);
  ASSERT_FALSE(object_sql(conn, spec.name).empty()) << "table is missing";
  // Column order matters (queries read whole rows), so columns are compared in order.
  EXPECT_EQ(describe_all(read_columns(conn, spec.name), false), describe_all(spec.columns, false));
  EXPECT_EQ(describe_all(read_indexes(conn, spec.name), true), describe_all(spec.indexes, true));
  EXPECT_EQ(describe_all(read_foreign_keys(conn, spec.name), true), describe_all(spec.foreign_keys, true));
  EXPECT_EQ(has_autoincrement(conn, spec.name), spec.autoincrement);
  EXPECT_EQ(trigger_names(conn, spec.name), spec.triggers);
}

// A whole schema as comparable text: every object of sqlite_master (but the migration bookkeeping) with
// its statement, white space collapsed, sorted by type and name.
inline std::vector<std::string> schema_dump(Connection& conn) {
  std::vector<std::string> out;
  for (const auto& r : query_rows(conn,
                                  "SELECT type, name, tbl_name, sql FROM sqlite_master "
                                  "WHERE name NOT IN ('_vexo_migrations', 'goose_db_version') "
                                  "AND tbl_name NOT IN ('_vexo_migrations', 'goose_db_version') "
                                  "ORDER BY type, name")) {
    std::string sql;
    bool space = false;
    for (char c : r[3].value_or("")) {
      if (std::isspace(static_cast<unsigned char>(c))) {
        space = true;
        continue;
      }
      if (space && !sql.empty()) sql += ' ';
      space = false;
      sql += c;
    }
    out.push_back(r[0].value_or("") + " " + r[1].value_or("") + " ON " + r[2].value_or("") + ": " + sql);
  }
  return out;
}

// The embedded migrations up to and including a version, for building databases of an older schema.
inline std::vector<migrate::MigrationFile> migrations_up_to(long version) {
  std::vector<migrate::MigrationFile> out;
  for (const auto name : migrate::migration_names()) {
    if (std::stol(std::string(name.substr(0, name.find('_')))) > version) continue;
    const auto file = migrate::get_migration(name);
    if (file) out.push_back(*file);
  }
  return out;
}

// A database file in a temporary data directory, opened through the program's own entry point, so it is
// migrated exactly as at start-up.
class SchemaDatabase {
 public:
  std::filesystem::path path() const { return dir_.path() / "data" / "vexo.db"; }

  // Opens (and so migrates) the database; a failure is reported and leaves no connection.
  void open() {
    auto pool = open_database(path().string());
    ASSERT_TRUE(pool.has_value()) << pool.error().message();
    pool_.emplace(std::move(*pool));
    auto conn = get_conn(*pool_);
    ASSERT_TRUE(conn.has_value()) << conn.error().message();
    conn_.emplace(std::move(*conn));
  }

  // Opens a copy of the build's migrated template: the schema and seed rows open() gives a new file, without
  // running every migration again for each case.
  void open_copy() {
    const auto copied = test::copy_migrated_template(path());
    ASSERT_TRUE(copied.has_value()) << copied.error();
    open();
  }

  // Builds the database at an older schema: the embedded migrations up to version, through the runner.
  void build_up_to(long version) {
    std::filesystem::create_directories(path().parent_path());
    auto conn = Connection::open(path().string());
    ASSERT_TRUE(conn.has_value()) << conn.error();
    // The older file is only a starting point: its bytes need not survive a power cut, so no fsync for each
    // of its migrations.
    ASSERT_TRUE(conn->exec("PRAGMA synchronous = OFF;").has_value());
    const auto set = migrations_up_to(version);
    auto result = migrate::run_migrations(*conn, set);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    // Rows put into the old database obey its foreign keys, as on every connection of the program.
    ASSERT_TRUE(conn->exec("PRAGMA foreign_keys = ON;").has_value());
    raw_.emplace(std::move(*conn));
  }

  // The connection to the older database built by build_up_to (closed by open()).
  Connection& raw() { return *raw_; }

  // Closes the older database's connection and opens the file normally, applying the later migrations.
  void upgrade() {
    raw_.reset();
    open();
  }

  bool is_open() const { return conn_.has_value(); }
  Connection& conn() { return conn_->get(); }
  DbPool& pool() { return *pool_; }

 private:
  test::TempDataDir dir_;
  std::optional<Connection> raw_;
  std::optional<DbPool> pool_;
  std::optional<PooledConnection> conn_;
};

// Fixture for the table-by-table checks: each case opens its own copy of a freshly migrated database.
class SchemaTableTest : public ::testing::TestWithParam<TableSpec> {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(db_.open_copy()); }
  Connection& conn() { return db_.conn(); }
  SchemaDatabase db_;
};

// Fixture for behaviour checks on a fresh database (its own copy of a freshly migrated one).
class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(db_.open_copy()); }
  Connection& conn() { return db_.conn(); }
  SchemaDatabase db_;
};

// Fixture for checks of what migrating itself writes (the recorded set, rows stamped while it runs): the
// database is migrated from nothing on the spot.
class SchemaMigratedInPlaceTest : public SchemaTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(db_.open()); }
};

inline std::string table_case_name(const ::testing::TestParamInfo<TableSpec>& info) { return info.param.name; }

}  // namespace vexo::db::schema_test

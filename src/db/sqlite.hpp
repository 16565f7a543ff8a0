#pragma once
// The one way to run SQL in Vexo: a thin RAII wrapper over the SQLite C API. No exceptions; every failure
// is a std::string holding SQLite's own message (sqlite3_errmsg) unchanged, so callers can wrap it as
// common::AppError::database(message). Parameters are numbered ?1..?N; result columns are 0-based.
//
// A Connection is used by one thread at a time (the pool hands each out exclusively). A Statement or
// Transaction must not outlive the Connection it came from.
//
// A Connection keeps the statements it compiled and hands the same one out again, rewound and unbound, for the
// same SQL text once the earlier Statement is gone: the queries of a hot path are compiled once per
// connection instead of on every call.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vexo::db {

namespace sqlite_detail {
struct StatementCache;
struct CachedStatement;
}  // namespace sqlite_detail

// A value or SQLite's error message, verbatim.
template <class T>
using SqlResult = std::expected<T, std::string>;

// Bytes of a BLOB column or parameter.
using Blob = std::vector<std::uint8_t>;

// Open flags, equal to SQLite's SQLITE_OPEN_* values (checked at compile time in sqlite.cpp).
inline constexpr int kOpenReadOnly = 0x00000001;
inline constexpr int kOpenReadWrite = 0x00000002;
inline constexpr int kOpenCreate = 0x00000004;
inline constexpr int kOpenUri = 0x00000040;
inline constexpr int kOpenMemory = 0x00000080;
inline constexpr int kOpenNoMutex = 0x00008000;
inline constexpr int kOpenFullMutex = 0x00010000;

// What one step of a statement produced: a row to read, or the end of the statement.
enum class Step { Row, Done };

// A prepared statement. Movable; finalised on destruction, or rewound and given back to its connection's cache.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds parameter ?index (1-based). Text and blobs are copied by SQLite.
  SqlResult<void> bind_int64(int index, std::int64_t value);
  SqlResult<void> bind_double(int index, double value);
  SqlResult<void> bind_text(int index, std::string_view value);
  SqlResult<void> bind_blob(int index, std::span<const std::uint8_t> value);
  SqlResult<void> bind_null(int index);

  // Overloads for the usual C++ types: integers and bool as INTEGER (bool as 1/0), floating point as REAL,
  // strings as TEXT, Blob as BLOB, std::nullopt as NULL, std::optional<T> as T or NULL.
  template <class T>
  requires std::is_integral_v<T> SqlResult<void> bind(int index, T value) {
    return bind_int64(index, static_cast<std::int64_t>(value));
  }
  SqlResult<void> bind(int index, double value) { return bind_double(index, value); }
  SqlResult<void> bind(int index, std::string_view value) { return bind_text(index, value); }
  SqlResult<void> bind(int index, const std::string& value) { return bind_text(index, value); }
  SqlResult<void> bind(int index, const char* value) { return bind_text(index, value); }
  SqlResult<void> bind(int index, const Blob& value) { return bind_blob(index, value); }
  SqlResult<void> bind(int index, std::nullopt_t) { return bind_null(index); }
  template <class T>
  SqlResult<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind_null(index);
    return bind(index, *value);
  }

  // Binds the arguments to ?1, ?2, ... in order; stops at the first failure.
  template <class... Args>
  SqlResult<void> bind_all(const Args&... args) {
    SqlResult<void> result;
    int index = 0;
    (void)((result = bind(++index, args), result.has_value()) && ...);
    return result;
  }

  // Runs the statement one step: a row is ready to read, or the statement is done.
  SqlResult<Step> step();
  // Steps until done, ignoring any rows (for INSERT/UPDATE/DELETE and DDL).
  SqlResult<void> run();
  // Rewinds the statement and clears its bindings so it can run again.
  SqlResult<void> reset();

  // Readers of the current row's column (0-based). NULL reads as 0, 0.0, "" or an empty blob.
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;
  Blob column_blob(int column) const;
  bool column_bool(int column) const;  // INTEGER column != 0
  bool column_is_null(int column) const;
  // As above, but NULL reads as no value.
  std::optional<std::int64_t> column_optional_int64(int column) const;
  std::optional<double> column_optional_double(int column) const;
  std::optional<std::string> column_optional_text(int column) const;
  std::optional<Blob> column_optional_blob(int column) const;

  int column_count() const;
  std::string column_name(int column) const;

  // The underlying handle, for the rare call this wrapper does not cover.
  sqlite3_stmt* native_handle() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<sqlite_detail::StatementCache> cache,
            sqlite_detail::CachedStatement* slot)
      : db_(db), stmt_(stmt), cache_(std::move(cache)), slot_(slot) {}
  void release() noexcept;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;  // null for SQL that holds no statement (blank or comments only)
  std::shared_ptr<sqlite_detail::StatementCache> cache_;  // set when stmt_ belongs to the connection's cache
  sqlite_detail::CachedStatement* slot_ = nullptr;
};

class Connection;

// A transaction that rolls back on destruction unless committed.
class Transaction {
 public:
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // "COMMIT;". After a failed commit the destructor still tries to roll back.
  SqlResult<void> commit();
  // "ROLLBACK;" now, reporting its error.
  SqlResult<void> rollback();

 private:
  friend class Connection;
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;  // null once finished or moved from
};

// How a transaction takes its locks: DEFERRED waits until the first write; IMMEDIATE takes the write lock
// at BEGIN (so a writer waits on busy_timeout there rather than failing midway).
enum class TransactionMode { Deferred, Immediate };

// One SQLite database connection. Movable, closed on destruction.
class Connection {
 public:
  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens (with kOpenCreate: creates) the database at path with the given kOpen* flags.
  static SqlResult<Connection> open(const std::string& path, int flags = kOpenReadWrite | kOpenCreate);

  // Runs a batch of ';'-separated statements, discarding any rows.
  SqlResult<void> exec(std::string_view sql);
  // Compiles the first statement of sql, or hands out the cached compilation of the same text when no other
  // Statement holds it; either way the statement starts unbound and at its beginning.
  SqlResult<Statement> prepare(std::string_view sql);
  // "BEGIN;" (or "BEGIN IMMEDIATE;"); the returned guard commits or rolls back.
  SqlResult<Transaction> transaction(TransactionMode mode = TransactionMode::Deferred);

  std::int64_t last_insert_rowid() const;
  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // SQLite's message for the most recent failure on this connection.
  std::string last_error() const;

  bool is_open() const { return db_ != nullptr; }
  // The underlying handle, for the rare call this wrapper does not cover.
  sqlite3* native_handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  void close() noexcept;
  sqlite3* db_ = nullptr;
  std::shared_ptr<sqlite_detail::StatementCache> cache_;  // created on the first prepare
};

}  // namespace vexo::db

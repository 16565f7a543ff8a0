#include "db/sqlite.hpp"

#include <sqlite3.h>

#include <functional>
#include <unordered_map>
#include <utility>

namespace vexo::db {

static_assert(kOpenReadOnly == SQLITE_OPEN_READONLY);
static_assert(kOpenReadWrite == SQLITE_OPEN_READWRITE);
static_assert(kOpenCreate == SQLITE_OPEN_CREATE);
static_assert(kOpenUri == SQLITE_OPEN_URI);
static_assert(kOpenMemory == SQLITE_OPEN_MEMORY);
static_assert(kOpenNoMutex == SQLITE_OPEN_NOMUTEX);
static_assert(kOpenFullMutex == SQLITE_OPEN_FULLMUTEX);

namespace sqlite_detail {

// One compiled statement of a connection's cache, and whether a Statement holds it right now.
struct CachedStatement {
  sqlite3_stmt* stmt = nullptr;
  bool in_use = false;
};

struct SqlTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// The statements a connection compiled, by their SQL text. Shared with the Statements that hold one, so a
// Statement dropped after its connection (against the rules, but harmless before the cache existed) still
// finds live bookkeeping and finalises its statement itself.
struct StatementCache {
  // Enough for every query the program runs; SQL texts built at run time make the cache drop idle entries.
  static constexpr std::size_t kMaxStatements = 96;
  std::unordered_map<std::string, CachedStatement, SqlTextHash, std::equal_to<>> statements;
  bool closed = false;  // the connection is gone; statements still held are finalised by their holder

  // True when one more statement fits, after finalising an idle one if the cache is full.
  bool make_room() {
    if (statements.size() < kMaxStatements) return true;
    for (auto it = statements.begin(); it != statements.end(); ++it) {
      if (it->second.in_use) continue;
      sqlite3_finalize(it->second.stmt);
      statements.erase(it);
      return true;
    }
    return false;
  }
};

}  // namespace sqlite_detail

namespace {

std::unexpected<std::string> sqlite_error(sqlite3* db) {
  if (db == nullptr) return std::unexpected(std::string(sqlite3_errstr(SQLITE_NOMEM)));
  return std::unexpected(std::string(sqlite3_errmsg(db)));
}

SqlResult<void> sqlite_check(sqlite3* db, int rc) {
  if (rc == SQLITE_OK) return {};
  return sqlite_error(db);
}

}  // namespace

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(std::move(other.cache_)),
      slot_(std::exchange(other.slot_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_ = std::move(other.cache_);
    slot_ = std::exchange(other.slot_, nullptr);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() noexcept {
  if (slot_ != nullptr && !cache_->closed) {
    // Rewound and unbound, the statement is as good as a fresh compilation of the same text.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    slot_->in_use = false;
  } else {
    sqlite3_finalize(stmt_);
  }
  cache_.reset();
  slot_ = nullptr;
  stmt_ = nullptr;
  db_ = nullptr;
}

SqlResult<void> Statement::bind_int64(int index, std::int64_t value) {
  return sqlite_check(db_, sqlite3_bind_int64(stmt_, index, value));
}

SqlResult<void> Statement::bind_double(int index, double value) {
  return sqlite_check(db_, sqlite3_bind_double(stmt_, index, value));
}

SqlResult<void> Statement::bind_text(int index, std::string_view value) {
  // A non-null pointer even for an empty view, so "" binds as an empty text and not as NULL.
  const char* data = value.data() != nullptr ? value.data() : "";
  return sqlite_check(db_, sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

SqlResult<void> Statement::bind_blob(int index, std::span<const std::uint8_t> value) {
  static const std::uint8_t empty = 0;
  const void* data = value.data() != nullptr ? value.data() : &empty;
  return sqlite_check(db_, sqlite3_bind_blob64(stmt_, index, data, value.size(), SQLITE_TRANSIENT));
}

SqlResult<void> Statement::bind_null(int index) { return sqlite_check(db_, sqlite3_bind_null(stmt_, index)); }

SqlResult<Step> Statement::step() {
  if (stmt_ == nullptr) return Step::Done;
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return Step::Row;
  if (rc == SQLITE_DONE) return Step::Done;
  return sqlite_error(db_);
}

SqlResult<void> Statement::run() {
  for (;;) {
    const auto step_result = step();
    if (!step_result) return std::unexpected(step_result.error());
    if (*step_result == Step::Done) return {};
  }
}

SqlResult<void> Statement::reset() {
  if (stmt_ == nullptr) return {};
  // sqlite3_reset repeats the error of the last step; the rewind itself has happened either way.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  return {};
}

std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::column_text(int column) const {
  const auto* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return {};
  const int size = sqlite3_column_bytes(stmt_, column);
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

Blob Statement::column_blob(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr || size <= 0) return {};
  return Blob(data, data + size);
}

bool Statement::column_bool(int column) const { return column_int64(column) != 0; }

bool Statement::column_is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::optional<std::int64_t> Statement::column_optional_int64(int column) const {
  if (column_is_null(column)) return std::nullopt;
  return column_int64(column);
}

std::optional<double> Statement::column_optional_double(int column) const {
  if (column_is_null(column)) return std::nullopt;
  return column_double(column);
}

std::optional<std::string> Statement::column_optional_text(int column) const {
  if (column_is_null(column)) return std::nullopt;
  return column_text(column);
}

std::optional<Blob> Statement::column_optional_blob(int column) const {
  if (column_is_null(column)) return std::nullopt;
  return column_blob(column);
}

int Statement::column_count() const { return stmt_ == nullptr ? 0 : sqlite3_column_count(stmt_); }

std::string Statement::column_name(int column) const {
  const char* name = stmt_ == nullptr ? nullptr : sqlite3_column_name(stmt_, column);
  return name == nullptr ? std::string() : std::string(name);
}

// ---- Transaction ----

Transaction::Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}

Transaction::~Transaction() {
  if (conn_ != nullptr) (void)conn_->exec("ROLLBACK;");
}

SqlResult<void> Transaction::commit() {
  if (conn_ == nullptr) return std::unexpected(std::string("transaction already finished"));
  auto result = conn_->exec("COMMIT;");
  if (result) conn_ = nullptr;
  return result;
}

SqlResult<void> Transaction::rollback() {
  if (conn_ == nullptr) return std::unexpected(std::string("transaction already finished"));
  return std::exchange(conn_, nullptr)->exec("ROLLBACK;");
}

// ---- Connection ----

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() noexcept {
  if (cache_) {
    for (auto& [sql, slot] : cache_->statements) {
      if (!slot.in_use) sqlite3_finalize(slot.stmt);
    }
    cache_->closed = true;
    cache_.reset();
  }
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

SqlResult<Connection> Connection::open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    auto error = sqlite_error(db);
    sqlite3_close_v2(db);
    return error;
  }
  return Connection(db);
}

SqlResult<void> Connection::exec(std::string_view sql) {
  // sqlite3_exec wants a terminated string; a view may not be one.
  const std::string text(sql);
  return sqlite_check(db_, sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr));
}

SqlResult<Statement> Connection::prepare(std::string_view sql) {
  if (!cache_) cache_ = std::make_shared<sqlite_detail::StatementCache>();
  auto& statements = cache_->statements;
  const auto found = statements.find(sql);
  if (found != statements.end() && !found->second.in_use) {
    found->second.in_use = true;
    return Statement(db_, found->second.stmt, cache_, &found->second);
  }
  // A text whose cached statement is held elsewhere gets a compilation of its own, finalised after use.
  const bool cacheable = found == statements.end() && cache_->make_room();

  sqlite3_stmt* stmt = nullptr;
  const char* text = sql.data() != nullptr ? sql.data() : "";
  const unsigned flags = cacheable ? SQLITE_PREPARE_PERSISTENT : 0;
  const int rc = sqlite3_prepare_v3(db_, text, static_cast<int>(sql.size()), flags, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return sqlite_error(db_);
  }
  if (!cacheable || stmt == nullptr) return Statement(db_, stmt);
  const auto slot = statements.emplace(std::string(sql), sqlite_detail::CachedStatement{stmt, true}).first;
  return Statement(db_, stmt, cache_, &slot->second);
}

SqlResult<Transaction> Connection::transaction(TransactionMode mode) {
  auto begun = exec(mode == TransactionMode::Immediate ? "BEGIN IMMEDIATE;" : "BEGIN;");
  if (!begun) return std::unexpected(begun.error());
  return Transaction(this);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::string Connection::last_error() const { return sqlite_error(db_).error(); }

}  // namespace vexo::db

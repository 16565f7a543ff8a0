#pragma once
// The shared pool of SQLite connections behind which the one Vexo database lives. Every operation takes
// one connection with get_conn, runs its statements and gives it back by dropping the handle.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "db/sqlite.hpp"

namespace vexo::db {

// The customiser every new connection passes through before the pool hands it out.
struct SqlitePragmas {
  // The pragma batch run on every newly opened connection, exactly as executed.
  static constexpr std::string_view kBatch =
      "PRAGMA journal_mode = WAL;\n"
      "             PRAGMA synchronous = NORMAL;\n"
      "             PRAGMA foreign_keys = ON;\n"
      "             PRAGMA busy_timeout = 5000;\n"
      "             PRAGMA cache_size = -20000;\n"
      "             PRAGMA temp_store = MEMORY;";
  // Runs kBatch; a failure discards the connection and counts as a failed connection attempt.
  static SqlResult<void> on_acquire(Connection& conn);
  // Runs when a connection is closed; nothing to undo.
  static void on_release(Connection&) {}
};

// The pool's settings; the defaults are the production values. Tests shorten the time-outs.
struct PoolSettings {
  std::size_t max_size = 10;
  std::size_t min_idle = 1;
  // Longest wait for a free connection, and for the first connection when the pool is created.
  std::chrono::milliseconds connection_timeout = std::chrono::seconds(30);
  // An idle connection beyond min_idle is closed after this long unused.
  std::chrono::milliseconds idle_timeout = std::chrono::minutes(10);
  // A connection is closed (and replaced) once this old.
  std::chrono::milliseconds max_lifetime = std::chrono::minutes(30);
  // Time between the checks for idle and expired connections.
  std::chrono::milliseconds housekeeping_interval = std::chrono::seconds(30);
  int open_flags = kOpenReadWrite | kOpenCreate | kOpenUri | kOpenNoMutex;
};

namespace pool_detail {
struct Core;
struct Entry;
}  // namespace pool_detail

// Exclusive use of one pooled connection; returns it to the pool on destruction and keeps the pool alive
// meanwhile. Movable.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&&) noexcept;
  PooledConnection& operator=(PooledConnection&&) noexcept;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;
  ~PooledConnection();

  Connection& operator*() const;
  Connection* operator->() const;
  Connection& get() const { return **this; }

 private:
  friend class DbPool;
  PooledConnection(std::shared_ptr<pool_detail::Core> core, std::unique_ptr<pool_detail::Entry> entry);
  std::shared_ptr<pool_detail::Core> core_;
  std::unique_ptr<pool_detail::Entry> entry_;
};

// A shared handle to the pool: copies are cheap and reach the same connections. One background thread
// opens connections (for waiting callers and to keep min_idle ready) and closes idle and expired ones.
class DbPool {
 public:
  // Starts the pool on the database at path and waits, at most connection_timeout, until min_idle
  // connections are open. The error is the pool's error text (see get).
  static std::expected<DbPool, std::string> create(std::string path, PoolSettings settings = {});

  // Checks out a connection that has just passed "SELECT 1;", waiting at most connection_timeout (or until
  // stop is requested). The error is "timed out waiting for connection", followed by ": " and the last
  // failed connection attempt's message when there is one.
  std::expected<PooledConnection, std::string> get(std::stop_token stop = {}) const;

  // Open connections (idle and checked out) and idle ones, for diagnostics and tests.
  std::size_t size() const;
  std::size_t idle() const;
  const PoolSettings& settings() const;

 private:
  explicit DbPool(std::shared_ptr<pool_detail::Core> core) : core_(std::move(core)) {}
  std::shared_ptr<pool_detail::Core> core_;
};

// Creates the database's directory, starts the pool, runs the migrations on its first connection and
// returns the pool. Errors: database "failed to create database directory: ...", "failed to create pool:
// ...", "failed to get connection: ...", or the migration error unchanged.
std::expected<DbPool, common::AppError> open_database(std::string_view path, PoolSettings settings = {});

// One connection from the pool, or the database error "failed to get connection: " and the pool's error.
std::expected<PooledConnection, common::AppError> get_conn(const DbPool& pool, std::stop_token stop = {});

}  // namespace vexo::db

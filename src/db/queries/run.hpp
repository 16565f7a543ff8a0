#pragma once
// The small shared core of every typed query: take one pooled connection, prepare the statement, bind the
// arguments as ?1..?N, step, map rows, and turn every failure into AppError::database(SQLite's message)
// (or the pool's "failed to get connection: ..."). Queries neither log nor retry.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "db/pool.hpp"
#include "db/sqlite.hpp"

namespace vexo::db::queries {

template <class T>
using QueryResult = std::expected<T, common::AppError>;

inline common::AppError database_error(std::string message) { return common::AppError::database(std::move(message)); }

// Prepares sql on conn and binds args to ?1, ?2, ...
template <class... Args>
QueryResult<Statement> prepare_bound(Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(database_error(stmt.error()));
  if (auto bound = stmt->bind_all(args...); !bound) return std::unexpected(database_error(bound.error()));
  return std::move(*stmt);
}

// Runs a statement that returns no rows on a connection the caller holds.
template <class... Args>
QueryResult<void> execute_on(Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = prepare_bound(conn, sql, args...);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto ran = stmt->run(); !ran) return std::unexpected(database_error(ran.error()));
  return {};
}

// Reads every row with map(const Statement&) -> T; the first failure fails the whole list.
template <class Map, class... Args>
auto query_list_on(Connection& conn, std::string_view sql, Map map, const Args&... args)
    -> QueryResult<std::vector<decltype(map(std::declval<const Statement&>()))>> {
  using T = decltype(map(std::declval<const Statement&>()));
  auto stmt = prepare_bound(conn, sql, args...);
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<T> rows;
  while (true) {
    auto step = stmt->step();
    if (!step) return std::unexpected(database_error(step.error()));
    if (*step == Step::Done) return rows;
    rows.push_back(map(*stmt));
  }
}

// Reads the first row, or nothing when there is none.
template <class Map, class... Args>
auto query_optional_on(Connection& conn, std::string_view sql, Map map, const Args&... args)
    -> QueryResult<std::optional<decltype(map(std::declval<const Statement&>()))>> {
  using T = decltype(map(std::declval<const Statement&>()));
  auto stmt = prepare_bound(conn, sql, args...);
  if (!stmt) return std::unexpected(stmt.error());
  auto step = stmt->step();
  if (!step) return std::unexpected(database_error(step.error()));
  if (*step == Step::Done) return std::optional<T>();
  return std::optional<T>(map(*stmt));
}

// The same three with their own pooled connection for the call.
template <class... Args>
QueryResult<void> execute(const DbPool& pool, std::string_view sql, const Args&... args) {
  auto conn = get_conn(pool);
  if (!conn) return std::unexpected(conn.error());
  return execute_on(conn->get(), sql, args...);
}

template <class Map, class... Args>
auto query_list(const DbPool& pool, std::string_view sql, Map map, const Args&... args)
    -> decltype(query_list_on(std::declval<Connection&>(), sql, map, args...)) {
  auto conn = get_conn(pool);
  if (!conn) return std::unexpected(conn.error());
  return query_list_on(conn->get(), sql, map, args...);
}

template <class Map, class... Args>
auto query_optional(const DbPool& pool, std::string_view sql, Map map, const Args&... args)
    -> decltype(query_optional_on(std::declval<Connection&>(), sql, map, args...)) {
  auto conn = get_conn(pool);
  if (!conn) return std::unexpected(conn.error());
  return query_optional_on(conn->get(), sql, map, args...);
}

}  // namespace vexo::db::queries

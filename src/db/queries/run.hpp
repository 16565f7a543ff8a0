#pragma once
// The small shared core of every typed query: take one pooled connection, prepare the statement, bind the
// arguments as ?1..?N, step, map rows, and turn every failure into AppError::database(SQLite's message)
// (or the pool's "failed to get connection: ..."). Queries neither log nor retry.
#include <cstdint>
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

// The database error text of a single-row read that found no row.
inline constexpr std::string_view kNoRowsMessage = "Query returned no rows";

// Every row mapped with map(const Statement&) -> QueryResult<T>; the first failing row or step fails the list.
template <class Map, class... Args>
auto read_list_on(Connection& conn, std::string_view sql, Map map, const Args&... args)
    -> QueryResult<std::vector<typename decltype(map(std::declval<const Statement&>()))::value_type>> {
  using T = typename decltype(map(std::declval<const Statement&>()))::value_type;
  auto stmt = prepare_bound(conn, sql, args...);
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<T> rows;
  while (true) {
    auto step = stmt->step();
    if (!step) return std::unexpected(database_error(step.error()));
    if (*step == Step::Done) return rows;
    auto row = map(*stmt);
    if (!row) return std::unexpected(row.error());
    rows.push_back(std::move(*row));
  }
}

// The first row mapped, or nothing when the statement yields no row.
template <class Map, class... Args>
auto read_optional_on(Connection& conn, std::string_view sql, Map map, const Args&... args)
    -> QueryResult<std::optional<typename decltype(map(std::declval<const Statement&>()))::value_type>> {
  using T = typename decltype(map(std::declval<const Statement&>()))::value_type;
  auto stmt = prepare_bound(conn, sql, args...);
  if (!stmt) return std::unexpected(stmt.error());
  auto step = stmt->step();
  if (!step) return std::unexpected(database_error(step.error()));
  if (*step == Step::Done) return std::optional<T>();
  auto row = map(*stmt);
  if (!row) return std::unexpected(row.error());
  return std::optional<T>(std::move(*row));
}

// The first row mapped; no row is the database error "Query returned no rows".
template <class Map, class... Args>
auto read_one_on(Connection& conn, std::string_view sql, Map map, const Args&... args)
    -> QueryResult<typename decltype(map(std::declval<const Statement&>()))::value_type> {
  auto row = read_optional_on(conn, sql, map, args...);
  if (!row) return std::unexpected(row.error());
  if (!row->has_value()) return std::unexpected(database_error(std::string(kNoRowsMessage)));
  return std::move(**row);
}

// The same three on a pooled connection of their own.
template <class Map, class... Args>
auto read_list(const DbPool& pool, std::string_view sql, Map map, const Args&... args)
    -> decltype(read_list_on(std::declval<Connection&>(), sql, map, args...)) {
  auto conn = get_conn(pool);
  if (!conn) return std::unexpected(conn.error());
  return read_list_on(conn->get(), sql, map, args...);
}

template <class Map, class... Args>
auto read_optional(const DbPool& pool, std::string_view sql, Map map, const Args&... args)
    -> decltype(read_optional_on(std::declval<Connection&>(), sql, map, args...)) {
  auto conn = get_conn(pool);
  if (!conn) return std::unexpected(conn.error());
  return read_optional_on(conn->get(), sql, map, args...);
}

template <class Map, class... Args>
auto read_one(const DbPool& pool, std::string_view sql, Map map, const Args&... args)
    -> decltype(read_one_on(std::declval<Connection&>(), sql, map, args...)) {
  auto conn = get_conn(pool);
  if (!conn) return std::unexpected(conn.error());
  return read_one_on(conn->get(), sql, map, args...);
}

// Runs a write on a pooled connection of its own and returns the number of rows it changed.
template <class... Args>
QueryResult<std::int64_t> execute_counted(const DbPool& pool, std::string_view sql, const Args&... args) {
  auto conn = get_conn(pool);
  if (!conn) return std::unexpected(conn.error());
  if (auto ran = execute_on(conn->get(), sql, args...); !ran) return std::unexpected(ran.error());
  return conn->get().changes();
}

// The same with a mapper that cannot fail: map(const Statement&) -> T.
template <class Map, class... Args>
auto query_list_on(Connection& conn, std::string_view sql, Map map, const Args&... args) {
  using T = decltype(map(std::declval<const Statement&>()));
  return read_list_on(
      conn, sql, [&](const Statement& s) -> QueryResult<T> { return map(s); }, args...);
}

template <class Map, class... Args>
auto query_optional_on(Connection& conn, std::string_view sql, Map map, const Args&... args) {
  using T = decltype(map(std::declval<const Statement&>()));
  return read_optional_on(
      conn, sql, [&](const Statement& s) -> QueryResult<T> { return map(s); }, args...);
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

#pragma once
// Strict reading of result rows into records: a field is read by column name (ASCII case-insensitive, first
// match) or by position, and a read fails when the column is missing, when a required field is NULL, when
// the stored value has another storage class than the field's type, or when text is not valid UTF-8. The
// first failing read ends the mapping; the list and single-row helpers pass that failure on whole.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/queries/run.hpp"

namespace vexo::db::queries {

// The database error text of a single-row read that found no row.
inline constexpr std::string_view kNoRowsMessage = "Query returned no rows";

// Reads fields of the statement's current row; after the first failure every later read is skipped.
class RowReader {
 public:
  explicit RowReader(const Statement& stmt) : stmt_(stmt) {}

  // By column name.
  void get(std::string_view name, std::string& out);
  void get(std::string_view name, std::optional<std::string>& out);
  void get(std::string_view name, std::int64_t& out);
  void get(std::string_view name, std::optional<std::int64_t>& out);
  // By 0-based position.
  void get_at(int column, std::string& out);
  void get_at(int column, std::optional<std::string>& out);
  void get_at(int column, std::int64_t& out);
  void get_at(int column, std::optional<std::int64_t>& out);
  // A REAL, or an INTEGER widened to double.
  void get_at(int column, double& out);
  // The same, NULL read as nothing.
  void get(std::string_view name, std::optional<double>& out);
  void get_at(int column, std::optional<double>& out);

  // The first failure, as the database error; nothing when every read succeeded.
  std::optional<common::AppError> error() const;

 private:
  int find(std::string_view name);
  bool check(int column, int wanted_type, bool nullable);
  const Statement& stmt_;
  std::optional<std::string> error_;
};

// Finishes a mapping: the record, or the reader's first failure.
template <class T>
QueryResult<T> finish_row(const RowReader& reader, T record) {
  if (auto failure = reader.error()) return std::unexpected(*failure);
  return record;
}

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

}  // namespace vexo::db::queries

#pragma once
// Type-checked reading of result rows, for queries whose records must refuse a value of the wrong type
// instead of reading NULL as 0 or text as a number. A mapper reads its fields through a RowReader and
// returns QueryResult<T>; the read_* helpers below collect such records and fail whole on the first row
// that cannot be mapped.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/queries/run.hpp"

namespace vexo::db::queries {

// The error text of a single-row read that found no row where one is required.
inline constexpr std::string_view kNoRowsMessage = "Query returned no rows";

// Reads the current row of a statement with type checks. The first failure is kept and later reads return
// empty values; finish() then hands back that failure instead of the record.
class RowReader {
 public:
  explicit RowReader(const Statement& stmt) : stmt_(stmt) {}

  // TEXT only; NULL or another type is an error.
  std::string text(int column);
  // NULL is absent; otherwise TEXT only.
  std::optional<std::string> optional_text(int column);
  // INTEGER only; NULL or another type is an error.
  std::int64_t int64(int column);
  // NULL is absent; otherwise INTEGER only.
  std::optional<std::int64_t> optional_int64(int column);
  // NULL is absent; REAL as stored, INTEGER converted; text and blobs are errors.
  std::optional<double> optional_double(int column);

  // Index of the first result column whose name equals name, ASCII letters compared case-insensitively;
  // when none matches, the error "Invalid column name: <name>" is kept and -1 returned.
  int column(std::string_view name);

  // The record, or the first failure of the reads above.
  template <class T>
  QueryResult<T> finish(T value) const {
    if (error_) return std::unexpected(*error_);
    return value;
  }

 private:
  bool check(int column, int wanted_type, std::string_view wanted_name);
  const Statement& stmt_;
  std::optional<common::AppError> error_;
};

// Every row mapped by map(const Statement&) -> QueryResult<T>; the first failure fails the whole list.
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

// The first row mapped, or absent when there is none.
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
  if (!*row) return std::unexpected(database_error(std::string(kNoRowsMessage)));
  return std::move(**row);
}

// The same three with their own pooled connection for the call.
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

// A single integer (a COUNT): the first column of the first row; no row is "Query returned no rows".
template <class... Args>
QueryResult<std::int64_t> read_count(const DbPool& pool, std::string_view sql, const Args&... args) {
  return read_one(
      pool, sql,
      [](const Statement& s) {
        RowReader r(s);
        return r.finish(r.int64(0));
      },
      args...);
}

}  // namespace vexo::db::queries

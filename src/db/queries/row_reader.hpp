#pragma once
// Strict reading of one result row into a record. A field read fails, with the database error, when its
// column is missing, when a required field is NULL, when the stored value has another storage class than
// the field's type (an INTEGER where text is expected, or the reverse), or when text is not valid UTF-8.
// A NULL is never turned into an empty value. The first failure of a row is kept; later reads are skipped.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/queries/run.hpp"
#include "db/sqlite.hpp"

namespace vexo::db::queries {

// Reads the current row of a statement field by field, by 0-based position or by column name.
class RowReader {
 public:
  explicit RowReader(const Statement& row) : row_(row) {}

  // Column names are matched ASCII case-insensitively; the first matching column wins.
  void read(std::string_view column, std::string& out) { read_at(index_of(column), out); }
  void read(std::string_view column, std::optional<std::string>& out) { read_at(index_of(column), out); }
  void read(std::string_view column, std::int64_t& out) { read_at(index_of(column), out); }
  void read(std::string_view column, std::optional<std::int64_t>& out) { read_at(index_of(column), out); }

  void read(int column, std::string& out) { read_at(checked_index(column), out); }
  void read(int column, std::optional<std::string>& out) { read_at(checked_index(column), out); }
  void read(int column, std::int64_t& out) { read_at(checked_index(column), out); }
  void read(int column, std::optional<std::int64_t>& out) { read_at(checked_index(column), out); }

  // The record when every read succeeded, else the first failure.
  template <class T>
  QueryResult<T> finish(T record) const {
    if (error_) return std::unexpected(*error_);
    return record;
  }

 private:
  std::optional<int> index_of(std::string_view name);
  std::optional<int> checked_index(int column);
  void read_at(std::optional<int> column, std::string& out);
  void read_at(std::optional<int> column, std::optional<std::string>& out);
  void read_at(std::optional<int> column, std::int64_t& out);
  void read_at(std::optional<int> column, std::optional<std::int64_t>& out);
  void fail(std::string message);

  const Statement& row_;
  std::optional<common::AppError> error_;
};

// Turns a list of mapped rows into the records, or the first row's failure (lists fail as a whole).
template <class T>
QueryResult<std::vector<T>> all_rows(QueryResult<std::vector<QueryResult<T>>> rows) {
  if (!rows) return std::unexpected(rows.error());
  std::vector<T> records;
  records.reserve(rows->size());
  for (auto& row : *rows) {
    if (!row) return std::unexpected(row.error());
    records.push_back(std::move(*row));
  }
  return records;
}

// Turns an optional mapped row into an optional record, or the row's failure.
template <class T>
QueryResult<std::optional<T>> first_row(QueryResult<std::optional<QueryResult<T>>> row) {
  if (!row) return std::unexpected(row.error());
  if (!row->has_value()) return std::optional<T>();
  if (!**row) return std::unexpected((*row)->error());
  return std::optional<T>(std::move(***row));
}

// The first row's mapped record, which must exist (statements with RETURNING).
template <class T>
QueryResult<T> returned_row(QueryResult<std::optional<QueryResult<T>>> row) {
  auto record = first_row(std::move(row));
  if (!record) return std::unexpected(record.error());
  if (!record->has_value()) return std::unexpected(database_error("Query returned no rows"));
  return std::move(**record);
}

}  // namespace vexo::db::queries

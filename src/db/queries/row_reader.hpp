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

// The position of the first column named `name` (ASCII letters compared without case); -1 when none is.
int find_column(const Statement& stmt, std::string_view name);

// Finishes a mapping: the record, or the reader's first failure.
template <class T>
QueryResult<T> finish_row(const RowReader& reader, T record) {
  if (auto failure = reader.error()) return std::unexpected(*failure);
  return record;
}

// A row mapper for queries that select one value: the first column read as T (a text or an integer).
template <class T>
QueryResult<T> first_column(const Statement& row) {
  RowReader reader(row);
  T value{};
  reader.get_at(0, value);
  return finish_row(reader, std::move(value));
}

}  // namespace vexo::db::queries

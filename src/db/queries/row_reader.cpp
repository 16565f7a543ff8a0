#include "db/queries/row_reader.hpp"

#include <sqlite3.h>

namespace vexo::db::queries {
namespace {

std::string_view row_reader_type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "integer";
    case SQLITE_FLOAT:
      return "real";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "blob";
    default:
      return "null";
  }
}

bool row_reader_same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool RowReader::check(int column, int wanted_type, std::string_view wanted_name) {
  if (error_) return false;
  const int type = sqlite3_column_type(stmt_.native_handle(), column);
  if (type == wanted_type) return true;
  error_ =
      database_error("Invalid column type at index " + std::to_string(column) + " (" + stmt_.column_name(column) +
                     "): expected " + std::string(wanted_name) + ", found " + std::string(row_reader_type_name(type)));
  return false;
}

std::string RowReader::text(int column) {
  if (!check(column, SQLITE_TEXT, "text")) return {};
  return stmt_.column_text(column);
}

std::optional<std::string> RowReader::optional_text(int column) {
  if (error_ || stmt_.column_is_null(column)) return std::nullopt;
  if (!check(column, SQLITE_TEXT, "text")) return std::nullopt;
  return stmt_.column_text(column);
}

std::int64_t RowReader::int64(int column) {
  if (!check(column, SQLITE_INTEGER, "integer")) return 0;
  return stmt_.column_int64(column);
}

std::optional<std::int64_t> RowReader::optional_int64(int column) {
  if (error_ || stmt_.column_is_null(column)) return std::nullopt;
  if (!check(column, SQLITE_INTEGER, "integer")) return std::nullopt;
  return stmt_.column_int64(column);
}

std::optional<double> RowReader::optional_double(int column) {
  if (error_ || stmt_.column_is_null(column)) return std::nullopt;
  if (sqlite3_column_type(stmt_.native_handle(), column) == SQLITE_INTEGER) {
    return static_cast<double>(stmt_.column_int64(column));
  }
  if (!check(column, SQLITE_FLOAT, "real")) return std::nullopt;
  return stmt_.column_double(column);
}

int RowReader::column(std::string_view name) {
  if (error_) return -1;
  for (int i = 0; i < stmt_.column_count(); ++i) {
    if (row_reader_same_name(stmt_.column_name(i), name)) return i;
  }
  error_ = database_error("Invalid column name: " + std::string(name));
  return -1;
}

}  // namespace vexo::db::queries

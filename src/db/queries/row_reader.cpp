#include "db/queries/row_reader.hpp"

#include <sqlite3.h>

#include <string>

#include "common/text.hpp"

namespace vexo::db::queries {
namespace {

char row_reader_ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool row_reader_same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (row_reader_ascii_lower(a[i]) != row_reader_ascii_lower(b[i])) return false;
  }
  return true;
}

std::string row_reader_type_name(int storage_class) {
  switch (storage_class) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

}  // namespace

std::optional<int> RowReader::index_of(std::string_view name) {
  if (error_) return std::nullopt;
  const int count = row_.column_count();
  for (int i = 0; i < count; ++i) {
    if (row_reader_same_name(row_.column_name(i), name)) return i;
  }
  fail("Invalid column name: " + std::string(name));
  return std::nullopt;
}

std::optional<int> RowReader::checked_index(int column) {
  if (error_) return std::nullopt;
  if (column < 0 || column >= row_.column_count()) {
    fail("Invalid column index: " + std::to_string(column));
    return std::nullopt;
  }
  return column;
}

void RowReader::fail(std::string message) {
  if (!error_) error_ = database_error(std::move(message));
}

namespace {

// The storage class of a column, or a failure text when it is not the expected one (NULL allowed or not).
std::optional<std::string> row_reader_type_mismatch(const Statement& row, int column, int expected, bool null_ok) {
  const int actual = sqlite3_column_type(row.native_handle(), column);
  if (actual == expected || (null_ok && actual == SQLITE_NULL)) return std::nullopt;
  return "Invalid column type " + row_reader_type_name(actual) + " at index: " + std::to_string(column) +
         ", name: " + row.column_name(column);
}

}  // namespace

void RowReader::read_at(std::optional<int> column, std::optional<std::string>& out) {
  if (error_ || !column) return;
  if (auto mismatch = row_reader_type_mismatch(row_, *column, SQLITE_TEXT, true)) return fail(std::move(*mismatch));
  if (row_.column_is_null(*column)) {
    out.reset();
    return;
  }
  std::string value = row_.column_text(*column);
  if (!common::text::is_valid_utf8(value)) {
    return fail("Invalid UTF-8 text at index: " + std::to_string(*column) + ", name: " + row_.column_name(*column));
  }
  out = std::move(value);
}

void RowReader::read_at(std::optional<int> column, std::string& out) {
  if (error_ || !column) return;
  if (auto mismatch = row_reader_type_mismatch(row_, *column, SQLITE_TEXT, false)) return fail(std::move(*mismatch));
  std::optional<std::string> value;
  read_at(column, value);
  if (value) out = std::move(*value);
}

void RowReader::read_at(std::optional<int> column, std::optional<std::int64_t>& out) {
  if (error_ || !column) return;
  if (auto mismatch = row_reader_type_mismatch(row_, *column, SQLITE_INTEGER, true)) return fail(std::move(*mismatch));
  out = row_.column_optional_int64(*column);
}

void RowReader::read_at(std::optional<int> column, std::int64_t& out) {
  if (error_ || !column) return;
  if (auto mismatch = row_reader_type_mismatch(row_, *column, SQLITE_INTEGER, false)) return fail(std::move(*mismatch));
  out = row_.column_int64(*column);
}

}  // namespace vexo::db::queries

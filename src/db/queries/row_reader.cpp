/*
 * Checks and copies single fields of the current row, remembering the first failure. A read by
 * name goes through find to get a position, then get_at, which asks check before it touches the
 * value. Once error_ is set, find and check refuse further work, so a mapper can list its reads
 * without testing each one and ask for the error at the end.
 */
#include "db/queries/row_reader.hpp"

#include <sqlite3.h>

#include "common/text.hpp"

namespace vexo::db::queries {

namespace {

// These names appear only in error messages; SQLITE_NULL takes the default branch.
std::string_view row_reader_type_name(int type) {
  switch (type) {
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

// Only A to Z are folded, whatever the locale, so "ID" matches "id" while other bytes must be
// equal.
bool row_reader_same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The column's name as SQLite holds it; no copy, since names are looked up for every field of every row.
std::string_view row_reader_column_name(sqlite3_stmt* stmt, int column) {
  const char* name = sqlite3_column_name(stmt, column);
  return name == nullptr ? std::string_view() : std::string_view(name);
}

// The current row's text in column, in place (valid until the next step or column conversion).
std::string_view row_reader_text(sqlite3_stmt* stmt, int column) {
  // The text must be fetched before its size, because the fetch may convert the value and
  // sqlite3_column_bytes then counts the converted bytes. The explicit length also keeps embedded
  // zero bytes.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  if (text == nullptr) return {};
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))};
}

}  // namespace

int find_column(const Statement& stmt, std::string_view name) {
  const int count = stmt.column_count();
  for (int i = 0; i < count; ++i) {
    if (row_reader_same_name(row_reader_column_name(stmt.native_handle(), i), name)) return i;
  }
  return -1;
}

// The -1 goes straight into get_at, where check turns it into a skipped read, so the first message
// is never overwritten.
int RowReader::find(std::string_view name) {
  if (error_) return -1;
  const int column = find_column(stmt_, name);
  if (column < 0) error_ = "Invalid column name: " + std::string(name);
  return column;
}

// True means the value may be read. False is not always a failure: a NULL in a nullable field
// returns false without setting error_, and the caller's optional stays empty.
bool RowReader::check(int column, int wanted_type, bool nullable) {
  if (error_ || column < 0) return false;
  if (column >= stmt_.column_count()) {
    error_ = "Invalid column index: " + std::to_string(column);
    return false;
  }
  // Asked before any text access, since SQLite leaves the type undefined after a conversion.
  const int type = sqlite3_column_type(stmt_.native_handle(), column);
  if (type == SQLITE_NULL && nullable) return false;
  // An INTEGER 3 fills a double as 3.0, but a REAL 3.0 does not fill an integer field.
  const bool widened = wanted_type == SQLITE_FLOAT && type == SQLITE_INTEGER;
  if (type != wanted_type && !widened) {
    error_ = "Invalid column type " + std::string(row_reader_type_name(type)) + " at index: " + std::to_string(column) +
             ", name: " + stmt_.column_name(column);
    return false;
  }
  if (type == SQLITE_TEXT && !common::text::is_valid_utf8(row_reader_text(stmt_.native_handle(), column))) {
    error_ = "Invalid UTF-8 text at index: " + std::to_string(column) + ", name: " + stmt_.column_name(column);
    return false;
  }
  return true;
}

void RowReader::get(std::string_view name, std::string& out) { get_at(find(name), out); }
void RowReader::get(std::string_view name, std::optional<std::string>& out) { get_at(find(name), out); }
void RowReader::get(std::string_view name, std::int64_t& out) { get_at(find(name), out); }
void RowReader::get(std::string_view name, std::optional<std::int64_t>& out) { get_at(find(name), out); }

// A failed read leaves out unchanged; the optional overloads clear it first, so NULL and failure
// both end as empty.
void RowReader::get_at(int column, std::string& out) {
  if (check(column, SQLITE_TEXT, false)) out.assign(row_reader_text(stmt_.native_handle(), column));
}

void RowReader::get_at(int column, std::optional<std::string>& out) {
  out.reset();
  if (check(column, SQLITE_TEXT, true)) out.emplace(row_reader_text(stmt_.native_handle(), column));
}

void RowReader::get_at(int column, std::int64_t& out) {
  if (check(column, SQLITE_INTEGER, false)) out = stmt_.column_int64(column);
}

void RowReader::get_at(int column, std::optional<std::int64_t>& out) {
  out.reset();
  if (check(column, SQLITE_INTEGER, true)) out = stmt_.column_int64(column);
}

void RowReader::get_at(int column, double& out) {
  if (check(column, SQLITE_FLOAT, false)) out = stmt_.column_double(column);
}

void RowReader::get(std::string_view name, std::optional<double>& out) { get_at(find(name), out); }

void RowReader::get_at(int column, std::optional<double>& out) {
  out.reset();
  if (check(column, SQLITE_FLOAT, true)) out = stmt_.column_double(column);
}

// The message becomes an AppError only here, when finish_row asks.
std::optional<common::AppError> RowReader::error() const {
  if (!error_) return std::nullopt;
  return database_error(*error_);
}

}  // namespace vexo::db::queries

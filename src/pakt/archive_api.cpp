/*
 * Binds libarchive's functions by name at run time into a table of typed pointers, which callers
 * reach through archive_api() and must check for nullptr.
 */
#include "pakt/archive_api.hpp"

#include "platform/system_library.hpp"

namespace vexo::pakt {

namespace {

bool fill(void* library, ArchiveApi& api) {
  namespace lib = platform::system_library;
  // The chain stops at the first name that does not resolve and leaves the later pointers
  // unfilled, so a table is usable only when this returns true. The compiler cannot check that a
  // string names the function its field was typed from; keep each pair matched.
  return lib::resolve(library, "archive_read_new", api.read_new) &&
         lib::resolve(library, "archive_read_free", api.read_free) &&
         lib::resolve(library, "archive_read_support_filter_gzip", api.read_support_filter_gzip) &&
         lib::resolve(library, "archive_read_support_format_tar", api.read_support_format_tar) &&
         lib::resolve(library, "archive_read_open_FILE", api.read_open_FILE) &&
         lib::resolve(library, "archive_read_next_header", api.read_next_header) &&
         lib::resolve(library, "archive_read_data", api.read_data) &&
         lib::resolve(library, "archive_filter_count", api.filter_count) &&
         lib::resolve(library, "archive_filter_code", api.filter_code) &&
         lib::resolve(library, "archive_error_string", api.error_string) &&
         lib::resolve(library, "archive_entry_pathname", api.entry_pathname) &&
         lib::resolve(library, "archive_entry_filetype", api.entry_filetype) &&
         lib::resolve(library, "archive_entry_hardlink", api.entry_hardlink) &&
         lib::resolve(library, "archive_entry_symlink", api.entry_symlink) &&
         lib::resolve(library, "archive_entry_size_is_set", api.entry_size_is_set) &&
         lib::resolve(library, "archive_entry_size", api.entry_size);
}

}  // namespace

// The 13 is part of the library's binary interface name, which has to fit the headers the pointer
// types come from.
const ArchiveApi* archive_api() { return platform::system_library::table<ArchiveApi, fill>("libarchive.so.13"); }

}  // namespace vexo::pakt

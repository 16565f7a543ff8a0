#pragma once
// libarchive is opened when a package is first read instead of at start: it and the compression and XML
// libraries it depends on would otherwise be loaded by every process, which reads a package rarely.
#include <archive.h>
#include <archive_entry.h>

namespace vexo::pakt {

struct ArchiveApi {
  decltype(&::archive_read_new) read_new;
  decltype(&::archive_read_free) read_free;
  decltype(&::archive_read_support_filter_gzip) read_support_filter_gzip;
  decltype(&::archive_read_support_format_tar) read_support_format_tar;
  decltype(&::archive_read_open_FILE) read_open_FILE;
  decltype(&::archive_read_next_header) read_next_header;
  decltype(&::archive_read_data) read_data;
  decltype(&::archive_filter_count) filter_count;
  decltype(&::archive_filter_code) filter_code;
  decltype(&::archive_error_string) error_string;
  decltype(&::archive_entry_pathname) entry_pathname;
  decltype(&::archive_entry_filetype) entry_filetype;
  decltype(&::archive_entry_hardlink) entry_hardlink;
  decltype(&::archive_entry_symlink) entry_symlink;
  decltype(&::archive_entry_size_is_set) entry_size_is_set;
  decltype(&::archive_entry_size) entry_size;
};

// libarchive's functions, loaded once; nullptr when libarchive is not installed.
const ArchiveApi* archive_api();

}  // namespace vexo::pakt

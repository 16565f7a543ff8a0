#pragma once
// Builds .pakt packages (gzip-compressed tar) in tests, entry by entry, including the hostile kinds a real
// package must never contain. Header-only: a test folder that includes it links LibArchive::LibArchive.
#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexo::test {

struct PaktEntry {
  enum class Type { File, Dir, Symlink, Hardlink, Fifo, CharDevice };
  PaktEntry(std::string p, std::string c = {}, Type t = Type::File, std::string l = {})
      : path(std::move(p)), content(std::move(c)), type(t), link(std::move(l)) {}
  std::string path;
  std::string content;
  Type type = Type::File;
  std::string link;  // target of a Symlink, source of a Hardlink
};

enum class PaktFormat { Pax, Ustar, Gnu };

// The archive bytes: a single gzip stream over a tar archive of the entries, in order.
inline std::string make_pakt(const std::vector<PaktEntry>& entries, PaktFormat format = PaktFormat::Pax,
                             bool gzip = true) {
  std::string out;
  archive* a = archive_write_new();
  if (gzip) archive_write_add_filter_gzip(a);
  switch (format) {
    case PaktFormat::Pax:
      archive_write_set_format_pax_restricted(a);
      break;
    case PaktFormat::Ustar:
      archive_write_set_format_ustar(a);
      break;
    case PaktFormat::Gnu:
      archive_write_set_format_gnutar(a);
      break;
  }
  auto append = [](archive*, void* sink, const void* data, size_t size) -> la_ssize_t {
    static_cast<std::string*>(sink)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
  };
  if (archive_write_open(a, &out, nullptr, append, nullptr) != ARCHIVE_OK) throw std::runtime_error("open");
  for (const PaktEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_copy_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, 0644);
    switch (e.type) {
      case PaktEntry::Type::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        break;
      case PaktEntry::Type::Dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case PaktEntry::Type::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_copy_symlink(entry, e.link.c_str());
        break;
      case PaktEntry::Type::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_copy_hardlink(entry, e.link.c_str());
        break;
      case PaktEntry::Type::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
      case PaktEntry::Type::CharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        break;
    }
    const bool has_data = e.type == PaktEntry::Type::File;
    archive_entry_set_size(entry, has_data ? static_cast<la_int64_t>(e.content.size()) : 0);
    if (archive_write_header(a, entry) < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a));
    if (has_data && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Any bytes as one gzip stream (for archives whose tar layer a test has damaged).
inline std::string gzip_bytes(const std::string& bytes) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_raw(a);
  auto append = [](archive*, void* sink, const void* data, size_t size) -> la_ssize_t {
    static_cast<std::string*>(sink)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
  };
  archive_write_open(a, &out, nullptr, append, nullptr);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_write_header(a, entry);
  archive_write_data(a, bytes.data(), bytes.size());
  archive_entry_free(entry);
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Writes bytes to a file (parents created) and returns its path.
inline std::filesystem::path write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return path;
}

inline std::filesystem::path write_pakt(const std::filesystem::path& path, const std::vector<PaktEntry>& entries) {
  return write_bytes(path, make_pakt(entries));
}

}  // namespace vexo::test

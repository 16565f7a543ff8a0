#include "pakt/reader.hpp"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>

#include "common/fs.hpp"
#include "common/random.hpp"
#include "common/text.hpp"
#include "pakt/archive_api.hpp"

namespace vexo::pakt::reader {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReaderBlockSize = 64 * 1024;

std::error_code reader_errno_code() { return std::error_code(errno, std::system_category()); }

// What the writing operations need to know of one entry besides its content.
struct ReaderEntry {
  std::string path;  // normalised
  mode_t type = 0;   // AE_IFREG, AE_IFDIR, ...
  bool is_hardlink = false;
  std::string link_target;  // symlink target or hardlink source, raw
  std::optional<std::uint64_t> declared_size;
};

// One pass over an archive file: gzip decoder, tar reader, entries in archive order.
class ReaderStream {
 public:
  explicit ReaderStream(const Limits& limits) : limits_(limits) {}
  ~ReaderStream() {
    if (archive_ != nullptr) api_->read_free(archive_);
    if (file_ != nullptr) std::fclose(file_);
  }
  ReaderStream(const ReaderStream&) = delete;
  ReaderStream& operator=(const ReaderStream&) = delete;

  std::expected<void, PaktError> open(const fs::path& path) {
    // A package is placed by others: a named pipe in its place must not hold the reader.
    auto opened = common::fs::open_regular_file(path);
    if (!opened) return std::unexpected(PaktError::io(opened.error()));
    errno = 0;
    file_ = ::fdopen(opened->fd(), "rb");
    if (file_ == nullptr) return std::unexpected(PaktError::io(reader_errno_code()));
    (void)opened->release();
    if (api_ == nullptr) return std::unexpected(PaktError::extraction("libarchive is not installed"));
    archive_ = api_->read_new();
    if (archive_ == nullptr) return std::unexpected(PaktError::extraction("cannot allocate the archive reader"));
    api_->read_support_filter_gzip(archive_);
    api_->read_support_format_tar(archive_);
    if (api_->read_open_FILE(archive_, file_) != ARCHIVE_OK) return std::unexpected(failure());
    // Without a recognised compression the tar layer would happily read a plain tar file.
    if (api_->filter_count(archive_) != 2 || api_->filter_code(archive_, 0) != ARCHIVE_FILTER_GZIP) {
      return std::unexpected(PaktError::extraction("archive is not a single gzip stream"));
    }
    return {};
  }

  // The next entry, or nothing at the end of the archive.
  std::expected<std::optional<ReaderEntry>, PaktError> next() {
    archive_entry* entry = nullptr;
    const int status = api_->read_next_header(archive_, &entry);
    if (status == ARCHIVE_EOF) return std::nullopt;
    // A warning here is only a failed conversion to the current locale; the raw path is still there. A retry
    // means a damaged header was skipped, which a sealed package never has.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return std::unexpected(failure());
    if (++entries_ > limits_.max_entries) {
      return std::unexpected(
          PaktError::extraction("archive holds more than " + std::to_string(limits_.max_entries) + " entries"));
    }
    // The raw bytes as stored; pax records are UTF-8 by definition and plain headers are taken as UTF-8.
    const char* raw = api_->entry_pathname(entry);
    if (raw == nullptr || !common::text::is_valid_utf8(raw)) {
      return std::unexpected(PaktError::extraction("entry path is not valid UTF-8 text"));
    }
    ReaderEntry info;
    info.path = normalize_entry_path(raw);
    info.type = api_->entry_filetype(entry);
    if (const char* hard = api_->entry_hardlink(entry); hard != nullptr) {
      info.is_hardlink = true;
      info.link_target = hard;
    } else if (const char* soft = api_->entry_symlink(entry); soft != nullptr) {
      info.link_target = soft;
    }
    if (api_->entry_size_is_set(entry) != 0 && api_->entry_size(entry) >= 0) {
      info.declared_size = static_cast<std::uint64_t>(api_->entry_size(entry));
    }
    current_ = info;
    return info;
  }

  // The whole content of the entry last returned by next().
  std::expected<std::string, PaktError> read_content() {
    if (current_.declared_size && *current_.declared_size > limits_.max_entry_bytes) return std::unexpected(too_big());
    std::string content;
    char block[kReaderBlockSize];
    for (;;) {
      const la_ssize_t got = api_->read_data(archive_, block, sizeof block);
      if (got == 0) break;
      if (got < 0) return std::unexpected(failure());
      if (content.size() + static_cast<std::uint64_t>(got) > limits_.max_entry_bytes) {
        return std::unexpected(too_big());
      }
      content.append(block, static_cast<std::size_t>(got));
    }
    return content;
  }

 private:
  PaktError failure() const {
    const char* text = api_->error_string(archive_);
    return PaktError::extraction(text != nullptr ? text : "unreadable archive");
  }
  PaktError too_big() const {
    return PaktError::extraction("entry " + current_.path + " exceeds the size limit of " +
                                 std::to_string(limits_.max_entry_bytes) + " bytes");
  }

  Limits limits_;
  const ArchiveApi* api_ = archive_api();
  std::FILE* file_ = nullptr;
  archive* archive_ = nullptr;
  std::uint64_t entries_ = 0;
  ReaderEntry current_;
};

// Splits at "/", dropping empty and "." components.
std::vector<std::string_view> reader_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

bool reader_starts_with_drive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
}

// A path that stays below the directory it is joined to: relative, no drive, no ".." component.
bool reader_is_contained(std::string_view path) {
  if (path.starts_with('/') || reader_starts_with_drive(path)) return false;
  for (const std::string_view part : reader_components(path)) {
    if (part == "..") return false;
  }
  return true;
}

// Whether a symbolic link stored at entry_path with this target resolves below the extraction root.
bool reader_link_is_contained(std::string_view entry_path, std::string_view target) {
  if (target.starts_with('/') || reader_starts_with_drive(target)) return false;
  std::vector<std::string_view> parts = reader_components(entry_path);
  if (!parts.empty()) parts.pop_back();  // the link itself; its target is relative to its folder
  for (const std::string_view part : reader_components(target)) {
    if (part != "..") {
      parts.push_back(part);
    } else if (parts.empty()) {
      return false;
    } else {
      parts.pop_back();
    }
  }
  return true;
}

// Refuses what must never be written: paths leaving the destination, links pointing outside it, and
// device, fifo and socket entries.
std::expected<void, PaktError> reader_check_writable(const ReaderEntry& entry) {
  if (!reader_is_contained(entry.path)) {
    return std::unexpected(PaktError::extraction("refused entry path outside the destination: " + entry.path));
  }
  const bool escapes = entry.is_hardlink        ? !reader_is_contained(normalize_entry_path(entry.link_target))
                       : entry.type == AE_IFLNK ? !reader_link_is_contained(entry.path, entry.link_target)
                                                : false;
  if (escapes) {
    return std::unexpected(PaktError::extraction("refused link pointing outside the destination: " + entry.path +
                                                 " -> " + entry.link_target));
  }
  if (entry.type == AE_IFCHR || entry.type == AE_IFBLK || entry.type == AE_IFIFO || entry.type == AE_IFSOCK) {
    return std::unexpected(PaktError::extraction("refused special file entry: " + entry.path));
  }
  return {};
}

std::expected<void, PaktError> reader_create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(PaktError::io(ec));
  return {};
}

// Creates or truncates the file and writes the bytes; parents must exist.
std::expected<void, PaktError> reader_write_file(const fs::path& path, std::string_view bytes) {
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return std::unexpected(PaktError::io(reader_errno_code()));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const std::error_code write_error = written ? std::error_code() : reader_errno_code();
  errno = 0;
  if (std::fclose(file) != 0 && written) return std::unexpected(PaktError::io(reader_errno_code()));
  if (!written) return std::unexpected(PaktError::io(write_error));
  return {};
}

std::expected<void, PaktError> reader_write_with_parents(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) {
    if (auto made = reader_create_dirs(path.parent_path()); !made) return made;
  }
  return reader_write_file(path, bytes);
}

// Adds an entry's content to the running total of one extracting call.
std::expected<void, PaktError> reader_account(std::uint64_t& total, std::size_t bytes, const Limits& limits) {
  total += bytes;
  if (total > limits.max_total_bytes) {
    return std::unexpected(
        PaktError::extraction("archive unpacks to more than " + std::to_string(limits.max_total_bytes) + " bytes"));
  }
  return {};
}

// Writes every entry into dir (which exists).
std::expected<void, PaktError> reader_unpack_into(const fs::path& archive, const fs::path& dir, const Limits& limits) {
  ReaderStream stream(limits);
  if (auto opened = stream.open(archive); !opened) return opened;
  std::uint64_t total = 0;
  for (;;) {
    auto entry = stream.next();
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) return {};
    const ReaderEntry& info = **entry;
    if (info.path.empty()) continue;  // the bare "./" entry
    if (auto allowed = reader_check_writable(info); !allowed) return allowed;
    const fs::path target = dir / info.path;
    if (info.type == AE_IFDIR) {
      if (auto made = reader_create_dirs(target); !made) return made;
      continue;
    }
    auto content = stream.read_content();
    if (!content) return std::unexpected(content.error());
    if (auto counted = reader_account(total, content->size(), limits); !counted) return counted;
    if (auto written = reader_write_with_parents(target, *content); !written) return written;
  }
}

}  // namespace

std::string normalize_entry_path(std::string_view path) {
  while (path.starts_with("./")) path.remove_prefix(2);
  return std::string(path);
}

std::expected<std::string, PaktError> read_entry(const fs::path& archive, std::string_view name, const Limits& limits) {
  const std::string wanted = normalize_entry_path(name);
  ReaderStream stream(limits);
  if (auto opened = stream.open(archive); !opened) return std::unexpected(opened.error());
  for (;;) {
    auto entry = stream.next();
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) break;
    if ((*entry)->path == wanted) return stream.read_content();
  }
  return std::unexpected(PaktError::not_found(std::string(name) + " not found in " + archive.string()));
}

std::expected<void, PaktError> extract_entry(const fs::path& archive, std::string_view name,
                                             const fs::path& destination, const Limits& limits) {
  auto content = read_entry(archive, name, limits);
  if (!content) return std::unexpected(content.error());
  return reader_write_with_parents(destination, *content);
}

std::expected<std::vector<std::string>, PaktError> extract_ui(const fs::path& archive, const fs::path& destination,
                                                              const Limits& limits) {
  ReaderStream stream(limits);
  if (auto opened = stream.open(archive); !opened) return std::unexpected(opened.error());
  std::vector<std::string> written;
  std::uint64_t total = 0;
  for (;;) {
    auto entry = stream.next();
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) return written;
    const ReaderEntry& info = **entry;
    if (!info.path.starts_with("ui/")) continue;
    if (auto allowed = reader_check_writable(info); !allowed) return std::unexpected(allowed.error());
    const fs::path target = destination / info.path;
    if (info.type == AE_IFDIR) {
      if (auto made = reader_create_dirs(target); !made) return std::unexpected(made.error());
      continue;
    }
    auto content = stream.read_content();
    if (!content) return std::unexpected(content.error());
    if (auto counted = reader_account(total, content->size(), limits); !counted)
      return std::unexpected(counted.error());
    if (auto saved = reader_write_with_parents(target, *content); !saved) return std::unexpected(saved.error());
    written.push_back(info.path);
  }
}

std::expected<fs::path, PaktError> ensure_extracted(const fs::path& archive, const Limits& limits) {
  fs::path target = archive;
  target.replace_extension();
  std::error_code ec;
  if (fs::is_directory(target, ec)) return target;
  // Without an extension the target is the archive file itself; any other non-directory there is as fatal.
  if (fs::exists(fs::symlink_status(target, ec))) {
    return std::unexpected(PaktError::io(std::make_error_code(std::errc::not_a_directory)));
  }

  const fs::path staging =
      target.parent_path() / ("." + target.filename().string() + ".unpacking-" + common::random::hex_token(6));
  if (auto made = reader_create_dirs(staging); !made) return std::unexpected(made.error());
  auto unpacked = reader_unpack_into(archive, staging, limits);
  std::error_code rename_error;
  if (unpacked) {
    fs::rename(staging, target, rename_error);
    if (!rename_error) return target;
  }
  fs::remove_all(staging, ec);
  if (!unpacked) return std::unexpected(unpacked.error());
  // Another call on the same archive may have finished first; its directory is as good as ours.
  if (fs::is_directory(target, ec)) return target;
  return std::unexpected(PaktError::io(rename_error));
}

}  // namespace vexo::pakt::reader

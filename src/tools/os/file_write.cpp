// The write and edit actions. A replacing write or an edit never truncates the file in place: the new
// content goes to a temporary file beside the link-resolved target (keeping its mode and owner), is flushed
// to disk and renamed over it, so a failure leaves the old file whole. Edits of one path are serialised.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>

#include "common/fs.hpp"
#include "common/text.hpp"
#include "tools/os/file_tool.hpp"

namespace vexo::tools::os::file_tool {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kEditMaxBytes = 256ull << 20;

// Edits of one path take the same lock (paths share a lock only by their hash's stripe).
std::mutex& edit_lock(const fs::path& target) {
  static std::array<std::mutex, 64> stripes;
  return stripes[std::hash<std::string>{}(target.string()) % stripes.size()];
}

// The file a write lands in, the place the guard judged: links resolved (a dangling one too), so the link
// itself is kept and its target written.
fs::path write_target(const std::string& p) { return follow_links(fs::path(p)); }

std::string write_error_text(const std::error_code& error) { return "Error writing file: " + error.message(); }

std::expected<void, std::string> write_append(const std::string& p, const std::string& content) {
  std::FILE* file = std::fopen(p.c_str(), "ab");
  if (file == nullptr) return std::unexpected(std::string(std::strerror(errno)));
  const std::size_t written = content.empty() ? 0 : std::fwrite(content.data(), 1, content.size(), file);
  const int write_errno = errno;
  const bool closed = std::fclose(file) == 0;
  if (written != content.size()) {
    return std::unexpected(written == 0 && write_errno == 0 ? std::string("failed to write whole buffer")
                                                            : std::string(std::strerror(write_errno)));
  }
  if (!closed) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

std::size_t edit_count(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

}  // namespace

ToolResult write(const FileInput& input, const FileContext& context) {
  if (input.path.empty()) return ToolResult::error("Error: path is required");
  if (auto refused = resolve_path(input.path, "write", context)) return ToolResult::error("Error: " + *refused);
  const std::string p = expand_path(input.path);
  const fs::path parent = fs::path(p).parent_path();
  std::error_code error;
  if (!parent.empty()) {
    fs::create_directories(parent, error);
    if (error) return ToolResult::error("Error creating directories: " + error.message());
  }
  const fs::file_status status = fs::status(p, error);
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    return ToolResult::error(fs::is_directory(status)
                                 ? write_error_text(std::make_error_code(std::errc::is_a_directory))
                                 : std::string("Error writing file: not a regular file"));
  }
  const std::string n = std::to_string(input.content.size());
  if (input.append) {
    if (auto done = write_append(p, input.content); !done)
      return ToolResult::error("Error writing file: " + done.error());
    return ToolResult::ok("Appended " + n + " bytes to " + p);
  }
  const fs::path target = write_target(p);
  std::lock_guard lock(edit_lock(target));
  if (auto done = common::fs::write_file_atomic(target, input.content); !done) {
    return ToolResult::error(write_error_text(done.error()));
  }
  return ToolResult::ok("Wrote " + n + " bytes to " + p);
}

ToolResult edit(const FileInput& input, const FileContext& context) {
  if (input.path.empty()) return ToolResult::error("Error: path is required");
  if (input.old_string.empty()) return ToolResult::error("Error: old_string is required");
  if (input.old_string == input.new_string) return ToolResult::error("Error: old_string and new_string are identical");
  if (auto refused = resolve_path(input.path, "edit", context)) return ToolResult::error("Error: " + *refused);
  const std::string p = expand_path(input.path);

  std::error_code error;
  const fs::file_status status = fs::status(p, error);
  if (!fs::exists(status)) {
    if (status.type() == fs::file_type::not_found) return ToolResult::error("File not found: " + p);
    return ToolResult::error("Error reading file: " + error.message());
  }
  if (fs::is_directory(status)) {
    return ToolResult::error("Error reading file: " + std::make_error_code(std::errc::is_a_directory).message());
  }
  if (!fs::is_regular_file(status)) return ToolResult::error("Error opening file: not a regular file");
  const fs::path target = write_target(p);
  std::lock_guard lock(edit_lock(target));
  const std::uintmax_t size = fs::file_size(target, error);
  if (!error && size > kEditMaxBytes) return ToolResult::error("Error reading file: file too large");
  auto text = common::fs::read_file(target);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return ToolResult::error("File not found: " + p);
    return ToolResult::error("Error reading file: " + text.error().message());
  }
  if (text->size() > kEditMaxBytes) return ToolResult::error("Error reading file: file too large");
  if (!common::text::is_valid_utf8(*text)) {
    return ToolResult::error("Error reading file: stream did not contain valid UTF-8");
  }
  const std::size_t count = edit_count(*text, input.old_string);
  if (count == 0) {
    return ToolResult::error("Error: old_string not found in file.\n\nSearched for:\n```\n" + input.old_string +
                             "\n```\n\nMake sure the string matches exactly, including whitespace and indentation.");
  }
  if (!input.replace_all && count > 1) {
    return ToolResult::error("Error: old_string appears " + std::to_string(count) +
                             " times in file. Use replace_all=true to replace all, or make the search string more "
                             "specific.");
  }
  common::text::replace_all(*text, input.old_string, input.new_string);
  if (auto done = common::fs::write_file_atomic(target, *text); !done) {
    return ToolResult::error(write_error_text(done.error()));
  }
  if (input.replace_all && count >= 2)
    return ToolResult::ok("Replaced " + std::to_string(count) + " occurrences in " + p);
  return ToolResult::ok("Edited " + p);
}

}  // namespace vexo::tools::os::file_tool

// The write and edit actions. A replacing write or an edit never truncates the file in place: the new
// content goes to a temporary file beside the judged target (keeping its mode and owner), is flushed to disk
// and renamed over it, so a failure leaves the old file whole. Edits of one path are serialised. Every file
// is opened in the folder the guard judged, by a name that is never followed as a link.
#include <array>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "common/fs.hpp"
#include "common/text.hpp"
#include "tools/os/file_tool.hpp"
#include "tools/os/judged_place.hpp"

namespace vexo::tools::os::file_tool {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kEditMaxBytes = 256ull << 20;

// Edits of one path take the same lock (paths share a lock only by their hash's stripe).
std::mutex& edit_lock(const fs::path& target) {
  static std::array<std::mutex, 64> stripes;
  return stripes[std::hash<std::string>{}(target.string()) % stripes.size()];
}

std::string write_error_text(const std::error_code& error) { return "Error writing file: " + error.message(); }

// Why the place's own name may not be written: a folder, something other than a regular file, or a link that
// appeared after the judgement (the judged place was its target, never the link).
std::optional<std::error_code> write_refusal(const JudgedPlace& place) {
  if (place.name.empty()) return std::make_error_code(std::errc::is_a_directory);
  auto kind = place.dir.kind(place.name);
  if (!kind) return kind.error();
  switch (*kind) {
    case platform::EntryKind::Missing:
    case platform::EntryKind::Regular:
      return std::nullopt;
    case platform::EntryKind::Directory:
      return std::make_error_code(std::errc::is_a_directory);
    case platform::EntryKind::Link:
      return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    case platform::EntryKind::Other:
      break;
  }
  return common::fs::not_regular_file_error();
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
  auto judged = judge_path(input.path, "write", context);
  if (!judged) return ToolResult::error("Error: " + judged.error());
  const std::string p = expand_path(input.path);
  auto place = open_judged_place(*judged, true);
  if (!place) return ToolResult::error("Error creating directories: " + place.error().message());
  if (const auto refusal = write_refusal(*place)) return ToolResult::error(write_error_text(*refusal));
  const std::string n = std::to_string(input.content.size());
  if (input.append) {
    if (auto done = place->dir.append(place->name, input.content); !done) {
      return ToolResult::error(write_error_text(done.error()));
    }
    return ToolResult::ok("Appended " + n + " bytes to " + p);
  }
  std::lock_guard lock(edit_lock(*judged));
  if (auto done = common::fs::write_file_atomic_at(place->dir.fd(), place->name, input.content); !done) {
    return ToolResult::error(write_error_text(done.error()));
  }
  return ToolResult::ok("Wrote " + n + " bytes to " + p);
}

ToolResult edit(const FileInput& input, const FileContext& context) {
  if (input.path.empty()) return ToolResult::error("Error: path is required");
  if (input.old_string.empty()) return ToolResult::error("Error: old_string is required");
  if (input.old_string == input.new_string) return ToolResult::error("Error: old_string and new_string are identical");
  auto judged = judge_path(input.path, "edit", context);
  if (!judged) return ToolResult::error("Error: " + judged.error());
  const std::string p = expand_path(input.path);

  auto place = open_judged_place(*judged);
  if (!place) {
    if (place.error() == std::errc::no_such_file_or_directory) return ToolResult::error("File not found: " + p);
    return ToolResult::error("Error reading file: " + place.error().message());
  }
  if (place->name.empty()) {
    return ToolResult::error("Error reading file: " + std::make_error_code(std::errc::is_a_directory).message());
  }
  std::lock_guard lock(edit_lock(*judged));
  auto opened = place->dir.open_for_reading(place->name);
  if (!opened) {
    if (opened.error() == std::errc::no_such_file_or_directory) return ToolResult::error("File not found: " + p);
    if (opened.error() == common::fs::not_regular_file_error()) {
      return ToolResult::error("Error opening file: " + opened.error().message());
    }
    return ToolResult::error("Error reading file: " + opened.error().message());
  }
  if (auto size = common::fs::descriptor_size(opened->fd()); size && *size > kEditMaxBytes) {
    return ToolResult::error("Error reading file: file too large");
  }
  auto text = common::fs::read_descriptor(opened->fd());
  if (!text) return ToolResult::error("Error reading file: " + text.error().message());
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
  if (auto done = common::fs::write_file_atomic_at(place->dir.fd(), place->name, *text); !done) {
    return ToolResult::error(write_error_text(done.error()));
  }
  if (input.replace_all && count >= 2)
    return ToolResult::ok("Replaced " + std::to_string(count) + " occurrences in " + p);
  return ToolResult::ok("Edited " + p);
}

}  // namespace vexo::tools::os::file_tool

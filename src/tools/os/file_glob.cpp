// The glob action: regular files matching a pattern, newest first. A pattern without "**" is expanded one
// path component at a time; one with "**" walks the tree below its fixed prefix, pruned.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "common/fs.hpp"
#include "common/text.hpp"
#include "tools/os/file_tool.hpp"
#include "tools/os/glob_pattern.hpp"
#include "tools/os/pruned_walk.hpp"

namespace vexo::tools::os::file_tool {
namespace {

namespace fs = std::filesystem;

// File names on POSIX are plain bytes and need not be UTF-8, so only the text put in the result is
// converted. The path itself keeps its bytes for the file system calls.
std::string glob_text(const fs::path& path) { return common::text::to_utf8_lossy(path.string()); }

// Expands the joined pattern against the file system; regular files only (links followed), in name order.
std::vector<fs::path> glob_expand(const fs::path& pattern, std::size_t limit) {
  // An invalid pattern gives an empty list, which glob reports as no files found and not as an
  // error.
  if (!glob_is_valid(pattern.string())) return {};
  std::vector<fs::path> current{pattern.has_root_directory() ? pattern.root_path() : fs::path()};
  for (const fs::path& component : pattern.relative_path()) {
    const std::string text = component.string();
    if (text.empty()) continue;
    std::vector<fs::path> next;
    for (const fs::path& dir : current) {
      // A literal component is joined without looking at the disk; a path that does not exist is
      // dropped by the status check at the end.
      if (!glob_has_wildcard(text)) {
        next.push_back(dir / component);
        continue;
      }
      std::error_code error;
      // An empty path cannot be listed, so "." stands in for it here only; the results are still
      // built from dir and gain no "./".
      const fs::path listed = dir.empty() ? fs::path(".") : dir;
      std::vector<fs::path> names;
      // A candidate that is not a folder or cannot be listed sets error and ends the loop, so it
      // adds no further names and the other candidates go on.
      for (fs::directory_iterator it(listed, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (glob_match(text, name, GlobMode::Name)) names.push_back(it->path().filename());
      }
      // Directory order is unspecified. Sorting makes the files that fit under the limit, and the
      // order of files with equal times, repeatable.
      std::sort(names.begin(), names.end());
      for (const fs::path& name : names) next.push_back(dir / name);
    }
    current = std::move(next);
  }
  std::vector<fs::path> files;
  for (const fs::path& candidate : current) {
    // Only regular files count towards the limit; folders that match a wildcard use up none of it.
    if (files.size() >= limit) break;
    std::error_code error;
    if (fs::is_regular_file(fs::status(candidate, error)) && !error) files.push_back(candidate);
  }
  return files;
}

// Walks below the prefix before "**" and keeps files whose name or relative path matches the suffix.
std::vector<fs::path> glob_walk(const fs::path& base, const std::string& pattern, std::size_t limit) {
  const std::size_t stars = pattern.find("**");
  std::string prefix = pattern.substr(0, stars);
  std::string suffix = pattern.substr(stars + 2);
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  while (!suffix.empty() && suffix.front() == '/') suffix.erase(0, 1);
  const fs::path root = prefix.empty() ? base : base / prefix;
  std::vector<fs::path> files;
  pruned_walk(root, [&](const WalkEntry& entry) {
    if (files.size() >= limit) return false;
    if (entry.type == WalkEntry::Type::Error || entry.type == WalkEntry::Type::Directory) return true;
    if (suffix.empty() || glob_match(suffix, entry.path.filename().string()) ||
        glob_match(suffix, entry.path.lexically_relative(root).string())) {
      files.push_back(entry.path);
    }
    return true;
  });
  return files;
}

std::int64_t glob_modified_seconds(const fs::path& path, std::error_code& error) {
  const auto time = fs::last_write_time(path, error);
  if (error) return 0;
  // The epoch of file_clock depends on the standard library, so the time is converted to the
  // system clock before seconds are counted.
  const auto system = std::chrono::file_clock::to_sys(time);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
  // Times before 1970 become 0, so they sort last.
  return std::max<std::int64_t>(seconds, 0);
}

}  // namespace

ToolResult glob(const FileInput& input) {
  if (input.pattern.empty()) return ToolResult::error("Error: pattern is required");
  // System calls end a path at its first NUL, so a longer text would silently name a different
  // file.
  if (common::fs::holds_nul(input.path) || common::fs::holds_nul(input.pattern)) {
    return ToolResult::error("Error: invalid path: the path holds a NUL byte");
  }
  const fs::path base = input.path.empty() ? fs::path(".") : fs::path(expand_path(input.path));
  const std::size_t limit = input.limit >= 1 ? static_cast<std::size_t>(input.limit) : 1000;
  const std::vector<fs::path> found = input.pattern.find("**") == std::string::npos
                                          ? glob_expand(base / input.pattern, limit)
                                          : glob_walk(base, input.pattern, limit);
  std::vector<std::pair<std::int64_t, std::string>> dated;
  for (const fs::path& path : found) {
    std::error_code error;
    const std::int64_t modified = glob_modified_seconds(path, error);
    // A file that vanished or became unreadable since it was found is left out, and the rest are
    // still listed.
    if (error) continue;
    dated.emplace_back(modified, glob_text(path));
  }
  // Times are whole seconds, so ties are common; the stable sort keeps tied files in the order
  // they were found. Times 50, 70, 50 come out as 70 and then the two 50s in their old order.
  std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  if (dated.size() > limit) dated.resize(limit);
  if (dated.empty()) return ToolResult::ok("No files found matching pattern: " + input.pattern);
  std::string out;
  for (const auto& [modified, text] : dated) {
    if (!out.empty()) out += '\n';
    out += text;
  }
  return ToolResult::ok(std::move(out));
}

}  // namespace vexo::tools::os::file_tool

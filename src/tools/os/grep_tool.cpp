#include "tools/os/grep_tool.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/regex.hpp"
#include "common/text.hpp"
#include "platform/process.hpp"
#include "tools/os/glob_pattern.hpp"
#include "tools/os/line_reader.hpp"
#include "tools/os/pruned_walk.hpp"

namespace vexo::tools::os::grep_tool {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 10> kBroadRoots = {"/",    "/usr",  "/var",    "/etc",     "/bin",
                                                          "/opt", "/sbin", "/System", "/Library", "/Applications"};
constexpr std::array<std::string_view, 11> kSkippedExtensions = {".exe", ".bin", ".png", ".jpg",   ".gif", ".ico",
                                                                 ".zip", ".tar", ".so",  ".dylib", ".gz"};
constexpr std::size_t kMaxFiles = 10'000;
constexpr std::size_t kReadBuffer = 8192;
constexpr std::size_t kLineCut = 500;
constexpr std::size_t kMaxLineBytes = 16u << 20;  // a longer line counts as undecodable
constexpr std::size_t kRgOutputCap = 8u << 20;

std::string grep_no_matches(const SearchRequest& request) { return "No matches found for pattern: " + request.regex; }

std::string grep_footer(std::size_t limit) { return "\n... (showing first " + std::to_string(limit) + " matches)"; }

bool grep_is_broad(const std::string& base) {
  std::error_code error;
  std::string absolute = fs::absolute(fs::path(base), error).lexically_normal().string();
  if (error) return false;
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  for (const std::string_view root : kBroadRoots) {
    if (absolute == root) return true;
  }
  return false;
}

// Files inside or linked to sensitive locations are never read. The walk follows no link below its root, so a
// plain entry's link-resolved path is the resolved root joined with its relative path.
class SensitiveFilter {
 public:
  SensitiveFilter(const fs::path& base, const file_tool::FileContext& context) : base_(base), locations_(context) {
    std::error_code error;
    absolute_base_ = fs::absolute(base, error).lexically_normal();
    resolved_base_ = fs::weakly_canonical(absolute_base_, error);
    if (error) resolved_base_ = absolute_base_;
  }
  bool blocks(const WalkEntry& entry) const {
    if (entry.type == WalkEntry::Type::Symlink) return locations_.contains(entry.path);
    const fs::path relative = entry.path.lexically_relative(base_);
    return locations_.contains_resolved(absolute_base_ / relative) ||
           locations_.contains_resolved(resolved_base_ / relative);
  }

 private:
  fs::path base_;
  fs::path absolute_base_;
  fs::path resolved_base_;
  file_tool::SensitiveLocations locations_;
};

bool grep_skipped_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view extension = std::string_view(name).substr(dot);
  for (const std::string_view skipped : kSkippedExtensions) {
    if (extension == skipped) return true;
  }
  return false;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Appends the file's matches (at most `budget`), or nothing when a line cannot be read or decoded.
void grep_file(const std::string& path, common::Regex::Matcher& matcher, std::size_t budget, std::string& out,
               std::size_t& total) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return;
  LineReader reader(file.get(), kReadBuffer, kMaxLineBytes + 1);
  std::string found;
  std::size_t matches = 0;
  std::size_t number = 0;
  Line line;
  while (matches < budget) {
    auto next = reader.next(line);
    if (!next || (*next && (!line.valid_utf8 || line.length > kMaxLineBytes))) return;
    if (!*next) break;
    ++number;
    if (!matcher.search(line.text)) continue;
    found.append(path).append(":").append(std::to_string(number)).append(":");
    if (line.text.size() > kLineCut) {
      found.append(common::text::utf8_prefix(line.text, kLineCut)).append("...");
    } else {
      found.append(line.text);
    }
    found += '\n';
    ++matches;
  }
  out += found;
  total += matches;
}

ToolResult grep_builtin(const SearchRequest& request, const file_tool::FileContext& context) {
  common::Regex::Options options;
  options.caseless = request.case_insensitive;  // the same as "(?i)" before the pattern
  auto regex = common::Regex::compile(request.regex, options);
  if (!regex) return ToolResult::error("Invalid regex pattern: " + regex.error());

  std::vector<std::string> files;
  std::error_code error;
  const fs::file_status status = fs::status(request.base, error);
  if (fs::is_directory(status)) {
    const SensitiveFilter sensitive(request.base, context);
    pruned_walk(request.base, [&](const WalkEntry& entry) {
      if (files.size() >= kMaxFiles) return false;
      if (entry.type == WalkEntry::Type::Error || entry.type == WalkEntry::Type::Directory) return true;
      if (grep_skipped_extension(entry.path)) return true;
      if (request.file_filter && !glob_match(*request.file_filter, entry.path.filename().string(), GlobMode::Name)) {
        return true;
      }
      // Only regular files: a FIFO would block the search, a device could be endless.
      std::error_code type_error;
      if (!fs::is_regular_file(fs::status(entry.path, type_error))) return true;
      if (sensitive.blocks(entry)) return true;
      files.push_back(common::text::to_utf8_lossy(entry.path.string()));
      return true;
    });
  } else if (fs::is_regular_file(status)) {
    files.push_back(request.base);
  } else {
    return ToolResult::error("Error: " + request.base + " not found");
  }

  common::Regex::Matcher matcher(*regex);
  std::string out;
  std::size_t total = 0;
  for (const std::string& path : files) {
    if (total >= request.limit) break;
    grep_file(path, matcher, request.limit - total, out, total);
  }
  if (total == 0) return ToolResult::ok(grep_no_matches(request));
  if (total >= request.limit) out += grep_footer(request.limit);
  return ToolResult::ok(std::string(common::text::trim(out)));
}

ToolResult grep_rg(const SearchRequest& request, const file_tool::FileContext& context, std::stop_token stop) {
  platform::process::Command command;
  command.program = *request.program;
  command.args = {"--line-number", "--no-heading", "--color=never", "--max-count=" + std::to_string(request.limit)};
  if (request.case_insensitive) command.args.push_back("-i");
  if (request.file_filter) {
    command.args.push_back("--glob");
    command.args.push_back(*request.file_filter);
  }
  command.args.push_back("--");  // a regex or path beginning with "-" is never an option
  command.args.push_back(request.regex);
  command.args.push_back(request.base);
  auto started = platform::process::Process::spawn(command);
  if (!started) return ToolResult::error("Error running ripgrep: " + started.error().text);
  platform::process::CollectLimits limits;
  limits.max_bytes = kRgOutputCap;
  limits.timeout = std::chrono::hours(24 * 365);  // no limit of its own: a stop ends it
  auto collected = started->read_until_exit(limits, std::move(stop));
  if (!collected) return ToolResult::error("Error running ripgrep: " + collected.error().text);
  const int code = collected->status.code.value_or(128 + collected->status.signal.value_or(0));
  if (code == 1) return ToolResult::ok(grep_no_matches(request));
  if (code != 0) {
    const std::string err = common::text::to_utf8_lossy(collected->err);
    const std::string_view trimmed = common::text::trim(err);
    if (!trimmed.empty()) return ToolResult::error("Error: " + std::string(trimmed));
    return ToolResult::error("Error running search: exit code " + std::to_string(code));
  }
  const std::string decoded = common::text::to_utf8_lossy(collected->out);
  const std::string_view text = common::text::trim(decoded);
  const file_tool::SensitiveLocations sensitive(context);
  std::string_view last_path;
  bool last_blocked = false;
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view path = rg_line_path(line);
    if (path != last_path) {
      last_path = path;
      last_blocked = !path.empty() && sensitive.contains(fs::path(std::string(path)));
    }
    if (!last_blocked) lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (lines.empty()) return ToolResult::ok(grep_no_matches(request));
  std::string out;
  const std::size_t shown = std::min(lines.size(), request.limit);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out += '\n';
    out.append(lines[i]);
  }
  if (lines.size() > request.limit) out += grep_footer(request.limit);
  return ToolResult::ok(std::move(out));
}

}  // namespace

std::string_view rg_line_path(std::string_view line) {
  for (std::size_t colon = line.find(':'); colon != std::string_view::npos; colon = line.find(':', colon + 1)) {
    std::size_t end = colon + 1;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    if (end > colon + 1 && end < line.size() && line[end] == ':') return line.substr(0, colon);
  }
  return {};
}

ToolResult search(const SearchRequest& request, const file_tool::FileContext& context, std::stop_token stop) {
  if (grep_is_broad(request.base)) {
    return ToolResult::error("Error: Cannot search '" + request.base +
                             "' - path is too broad. Please specify a more specific directory.");
  }
  if (request.program) return grep_rg(request, context, std::move(stop));
  return grep_builtin(request, context);
}

}  // namespace vexo::tools::os::grep_tool

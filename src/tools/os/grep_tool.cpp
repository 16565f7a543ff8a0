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
#include "tools/os/judged_place.hpp"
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

bool grep_is_broad_text(std::string absolute) {
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  for (const std::string_view root : kBroadRoots) {
    if (absolute == root) return true;
  }
  return false;
}

// Broad by its text made absolute, or by where it leads.
bool grep_is_broad(const std::string& base, const fs::path& root) {
  std::error_code error;
  const fs::path absolute = fs::absolute(fs::path(base), error);
  if (error) return false;
  return grep_is_broad_text(absolute.lexically_normal().string()) || grep_is_broad_text(root.string());
}

// The judged place of the search, held open: a folder to walk, or one regular file.
struct GrepPlace {
  std::optional<platform::HeldDir> folder;
  std::optional<common::fs::ReadHandle> file;
};

// Opens the judged root; nothing when it is neither a folder nor a regular file (or became a link since).
std::optional<GrepPlace> grep_open(const fs::path& root) {
  auto place = file_tool::open_judged_place(root);
  if (!place) return std::nullopt;
  if (place->name.empty()) return GrepPlace{std::move(place->dir), std::nullopt};
  const auto kind = place->dir.kind(place->name);
  if (kind && *kind == platform::EntryKind::Directory) {
    auto folder = place->dir.child(place->name);
    if (!folder) return std::nullopt;
    return GrepPlace{std::move(*folder), std::nullopt};
  }
  auto file = place->dir.open_for_reading(place->name);
  if (!file) return std::nullopt;
  return GrepPlace{std::nullopt, std::move(*file)};
}

// Files inside or linked to sensitive locations are never read. The walk follows no link below its root, so
// a plain entry leads to the judged root joined with its relative path; a link is resolved and judged alone.
class SensitiveFilter {
 public:
  SensitiveFilter(const fs::path& base, const fs::path& root, const file_tool::FileContext& context)
      : base_(base), root_(root), locations_(context) {}
  // The place to open for the entry, or nothing when it must not be read.
  std::optional<fs::path> judge(const WalkEntry& entry) const {
    const fs::path place = root_ / entry.path.lexically_relative(base_);
    if (entry.type != WalkEntry::Type::Symlink) {
      if (locations_.contains_resolved(place)) return std::nullopt;
      return place;
    }
    const fs::path target = file_tool::follow_links(place);
    if (locations_.contains_resolved(place) || locations_.contains_resolved(target)) return std::nullopt;
    return target;
  }

 private:
  fs::path base_;
  fs::path root_;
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
void grep_file(common::fs::ReadHandle handle, const std::string& path, common::Regex::Matcher& matcher,
               std::size_t budget, std::string& out, std::size_t& total) {
  std::unique_ptr<std::FILE, FileCloser> file(::fdopen(handle.fd(), "rb"));
  if (!file) return;
  handle.release();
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

// Opens a walk entry the filter let pass: a plain file in the folder the walk holds, a link's target through
// the folder that holds it; neither name is followed, and only regular files open.
std::optional<common::fs::ReadHandle> grep_open_entry(const WalkEntry& entry, const fs::path& place) {
  if (entry.type != WalkEntry::Type::Symlink) {
    auto file = entry.folder->open_for_reading(entry.name);
    return file ? std::optional(std::move(*file)) : std::nullopt;
  }
  auto target = file_tool::open_judged_place(place);
  if (!target || target->name.empty()) return std::nullopt;
  auto file = target->dir.open_for_reading(target->name);
  return file ? std::optional(std::move(*file)) : std::nullopt;
}

ToolResult grep_builtin(const SearchRequest& request, const fs::path& root, const file_tool::FileContext& context) {
  common::Regex::Options options;
  options.caseless = request.case_insensitive;  // the same as "(?i)" before the pattern
  auto regex = common::Regex::compile(request.regex, options);
  if (!regex) return ToolResult::error("Invalid regex pattern: " + regex.error());
  auto place = grep_open(root);
  if (!place) return ToolResult::error("Error: " + request.base + " not found");

  common::Regex::Matcher matcher(*regex);
  std::string out;
  std::size_t total = 0;
  if (place->file) {
    grep_file(std::move(*place->file), request.base, matcher, request.limit, out, total);
  } else {
    // Files are searched in walk order as they are found: the same matches as collecting them first, since
    // the search stops at the limit and the walk at the most files.
    const SensitiveFilter sensitive(request.base, root, context);
    std::size_t files = 0;
    pruned_walk(*place->folder, request.base, [&](const WalkEntry& entry) {
      if (files >= kMaxFiles || total >= request.limit) return false;
      if (entry.type == WalkEntry::Type::Error || entry.type == WalkEntry::Type::Directory) return true;
      if (grep_skipped_extension(entry.path)) return true;
      if (request.file_filter && !glob_match(*request.file_filter, entry.path.filename().string(), GlobMode::Name)) {
        return true;
      }
      const auto judged = sensitive.judge(entry);
      if (!judged) return true;
      // Only regular files: a FIFO would block the search, a device could be endless.
      auto file = grep_open_entry(entry, *judged);
      if (!file) return true;
      ++files;
      grep_file(std::move(*file), common::text::to_utf8_lossy(entry.path.string()), matcher, request.limit - total, out,
                total);
      return true;
    });
  }
  if (total == 0) return ToolResult::ok(grep_no_matches(request));
  if (total >= request.limit) out += grep_footer(request.limit);
  return ToolResult::ok(std::string(common::text::trim(out)));
}

// The line as the search of base would print it: ripgrep ran inside the held folder and printed "./<rest>".
std::string grep_rg_line(std::string_view line, const std::string& base, bool in_folder) {
  if (!in_folder || !line.starts_with("./")) return std::string(line);
  std::string out = base;
  if (!out.ends_with('/')) out += '/';
  out.append(line.substr(2));
  return out;
}

ToolResult grep_rg(const SearchRequest& request, const fs::path& root, const file_tool::FileContext& context,
                   std::stop_token stop) {
  auto place = grep_open(root);
  if (!place) return ToolResult::error("Error: " + request.base + " not found");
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
  // What it searches is what was judged: it starts in the held folder (parent folders' ignore files still
  // apply) or reads the held file through this process's descriptor.
  if (place->folder) {
    command.cwd = place->folder->proc_path();
    command.args.push_back(".");
  } else {
    command.args.push_back(platform::proc_fd_path(place->file->fd()).string());
  }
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
  // Judged again by where each file is now: ripgrep opened them by name.
  const file_tool::SensitiveLocations sensitive(context);
  const bool in_folder = place->folder.has_value();
  std::string_view last_path;
  bool last_blocked = false;
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view path = rg_line_path(line);
    if (path != last_path) {
      last_path = path;
      last_blocked = !path.empty() && in_folder && sensitive.contains(root / std::string(path));
    }
    if (!last_blocked) lines.push_back(grep_rg_line(line, request.base, in_folder));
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
  const fs::path root = request.root.empty() ? file_tool::follow_links(request.base) : request.root;
  if (grep_is_broad(request.base, root)) {
    return ToolResult::error("Error: Cannot search '" + request.base +
                             "' - path is too broad. Please specify a more specific directory.");
  }
  if (request.program) return grep_rg(request, root, context, std::move(stop));
  return grep_builtin(request, root, context);
}

}  // namespace vexo::tools::os::grep_tool

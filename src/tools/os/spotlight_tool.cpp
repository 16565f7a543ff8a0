/*
 * Searches for files and folders by name and answers with a counted list of paths. search
 * validates the parameters, then puts two forms of the same query into one request: a PowerShell
 * pipeline and, for Linux, the directory walk in spotlight_walk. Both are meant to yield one full
 * path per line, so a single piece of code splits, limits and formats the output whichever form
 * ran.
 */
#include "tools/os/spotlight_tool.hpp"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

#include "common/fs.hpp"
#include "common/text.hpp"
#include "platform/env.hpp"
#include "tools/os/command_result.hpp"
#include "tools/os/glob_pattern.hpp"
#include "tools/os/params.hpp"

namespace vexo::tools::os::spotlight_tool {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kSpotlightDefaultLimit = 50;

// A negative count means none.
std::int64_t spotlight_limit(const nlohmann::json& input) {
  // With a limit of 0 the walk does not start and no output lines are taken, so the answer is "No
  // files found"; -5 is treated the same way.
  return std::max<std::int64_t>(int_param(input, "limit", kSpotlightDefaultLimit), 0);
}

// Names containing the query (its "*" and "?" keep their wildcard meaning), any letter case, hidden entries
// skipped, links listed but not followed; full paths, at most `limit`.
platform::ScriptOutcome spotlight_walk(const fs::path& root, const std::string& query, std::int64_t limit,
                                       std::stop_token stop) {
  std::string pattern = "*";
  // An opening bracket would start a character set in the matcher, so it is wrapped in a set of
  // its own and matches itself: "a[1]*" becomes "*a[[]1]**" once the outer stars are added, and
  // "*a[[]1]*" after the runs are joined.
  for (const char c : query) pattern += c == '[' ? std::string("[[]") : std::string(1, c);
  pattern += '*';
  // A run of stars is one wildcard here ("**" would mean folders to the matcher).
  while (pattern.find("**") != std::string::npos) common::text::replace_all(pattern, "**", "*");
  // Names are lowercased before matching too; both sides have to be for letter case to be ignored.
  pattern = common::text::to_lower(pattern);
  platform::ScriptOutcome outcome;
  std::int64_t found = 0;
  // An explicit stack instead of recursion, so deep trees do not use up the call stack.
  std::vector<fs::path> pending{root};
  // The stop request is looked at once per folder, not per entry; a stopped walk returns the paths
  // found so far.
  while (!pending.empty() && found < limit && !stop.stop_requested()) {
    const fs::path dir = std::move(pending.back());
    pending.pop_back();
    std::error_code error;
    std::vector<fs::path> subdirs;
    // The error_code overloads keep an unreadable folder from throwing: the loop ends for that
    // folder and the walk continues with the next one pending.
    for (fs::directory_iterator it(dir, error), end; !error && it != end && found < limit; it.increment(error)) {
      const std::string name = it->path().filename().string();
      // Skipped before matching and before the folder test, so a hidden folder is neither listed
      // nor entered.
      if (name.starts_with('.')) continue;
      if (glob_match(pattern, common::text::to_lower(common::text::to_utf8_lossy(name)), GlobMode::Name)) {
        outcome.out += common::text::to_utf8_lossy(it->path().string()) + "\n";
        ++found;
      }
      // Kept apart from the loop's own error, so an entry whose type cannot be read does not end
      // the listing of its folder.
      std::error_code type_error;
      // is_directory follows links, so the second test is what keeps the walk out of linked
      // folders and the cycles they can form.
      if (it->is_directory(type_error) && !it->is_symlink(type_error)) subdirs.push_back(it->path());
    }
    // Pushed in reverse because the stack pops from the back: for a and b, a is taken first and
    // its whole subtree is finished before b.
    for (auto sub = subdirs.rbegin(); sub != subdirs.rend(); ++sub) pending.push_back(*sub);
  }
  return outcome;
}

}  // namespace

ToolResult search(const nlohmann::json& input, const platform::ScriptRunner& runner, std::stop_token stop) {
  const std::string action = text_param(input, "action");
  if (action != "search") return ToolResult::error("Unknown action '" + action + "'. Use: search");
  const std::string query = text_param(input, "query");
  if (query.empty()) return ToolResult::error("'query' parameter is required");
  const std::int64_t limit = spotlight_limit(input);
  const std::string dir = text_param(input, "dir");
  if (common::fs::holds_nul(dir)) return ToolResult::error("invalid dir: the path holds a NUL byte");

  // The variable stays unquoted so that PowerShell expands it; inside single quotes it would be
  // literal text. A given folder is quoted, after passing through ps_single.
  const std::string path = dir.empty() ? std::string("$env:USERPROFILE") : "'" + ps_single(dir) + "'";
  platform::ScriptRequest request = powershell_request(
      "Get-ChildItem -Path " + path + " -Recurse -Filter '*" + ps_single(query) +
      "*' -ErrorAction SilentlyContinue | Select-Object -First " + std::to_string(limit) + " -ExpandProperty FullName");
  request.feature = "File search";
  fs::path root = dir;
  if (dir.empty()) root = platform::env::var("HOME").value_or("/");
  std::error_code error;
  // The walk builds its paths from the root, so a relative folder must be made absolute here for
  // the results to be full paths.
  root = fs::absolute(root, error);
  // Everything is captured by value, and the walk obeys the token it is called with, not the one
  // given to search.
  request.linux_form = platform::InProcessForm(
      [root, query, limit](std::stop_token walk_stop) { return spotlight_walk(root, query, limit, walk_stop); });

  auto run = runner.run(request, std::move(stop));
  if (!run) return ToolResult::error("Failed to run search: " + run.error().text);
  if (run->exit_code != 0) {
    const std::string err = common::text::to_utf8_lossy(run->err);
    return ToolResult::error("Search error: " + std::string(common::text::trim(err)));
  }
  const std::string out = common::text::to_utf8_lossy(run->out);
  // These are views into the decoded output above, which must stay alive and unchanged until the
  // answer is built.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < out.size() && static_cast<std::int64_t>(lines.size()) < limit) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string_view line = std::string_view(out).substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  if (lines.empty()) return ToolResult::ok("No files found");
  std::string answer = "Found " + std::to_string(lines.size()) + " results:\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) answer += '\n';
    answer.append(lines[i]);
  }
  return ToolResult::ok(std::move(answer));
}

}  // namespace vexo::tools::os::spotlight_tool

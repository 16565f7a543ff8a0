#include "config/cli_detect.hpp"

#include <future>

#include <mutex>

#include "common/text.hpp"
#include "platform/env.hpp"
#include "platform/exe_lookup.hpp"
#include "platform/process.hpp"

namespace vexo::config::cli_detect {

namespace {

// Where the agent programs usually land on Linux when the PATH we were started with lacks them:
// - ~/.npm-global/bin: the per-user npm prefix npm recommends for global installs without root; all three
//   programs are distributed as npm packages.
// - ~/.cargo/bin: cargo's install folder, where agent programs built from source with cargo land.
// - ~/.local/bin: the per-user executable folder of the XDG layout, where the programs' own installers put
//   their launchers and where a `~/.local` npm prefix puts its binaries.
// - /usr/local/bin: npm's global folder when node lives under /usr/local; it is on a login shell's PATH but
//   often missing from the minimal PATH a service manager or desktop launcher hands out.
const std::vector<SearchDirRule>& cli_detect_rules() {
  static const std::vector<SearchDirRule> rules = {
      {{"HOME"}, "/.npm-global/bin"},
      {{"HOME"}, "/.cargo/bin"},
      {{"HOME"}, "/.local/bin"},
      {{}, "/usr/local/bin"},
  };
  return rules;
}

// A base directory from the environment, usable only as an absolute path: a relative HOME would add a
// directory that depends on wherever the process happens to be.
std::optional<std::string> cli_detect_absolute_var(std::string_view name) {
  auto value = platform::env::var(name);
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  while (value->size() > 1 && value->back() == '/') value->pop_back();
  return *value;
}

}  // namespace

std::vector<std::string> form_search_dirs(std::span<const SearchDirRule> rules, const EnvLookup& lookup) {
  std::vector<std::string> dirs;
  for (const auto& rule : rules) {
    if (rule.bases.empty()) {
      dirs.emplace_back(rule.suffix);
      continue;
    }
    for (const auto base : rule.bases) {
      // An absent or empty base is skipped: the bare suffix would be a path from the root of the drive.
      if (auto value = lookup(base); value && !value->empty()) {
        dirs.push_back(*value + std::string(rule.suffix));
        break;
      }
    }
  }
  return dirs;
}

std::string extend_path(std::string_view path, char separator, std::span<const std::string> dirs) {
  std::string extended(path);
  for (const auto& dir : dirs) {
    if (dir.empty() || path.find(dir) != std::string_view::npos) continue;
    if (!extended.empty()) extended += separator;
    extended += dir;
  }
  return extended;
}

std::vector<std::string> platform_search_dirs() {
  return form_search_dirs(cli_detect_rules(), cli_detect_absolute_var);
}

void search_dirs() {
  static std::once_flag once;
  std::call_once(once, [] {
    // PATH's bytes as they are: a PATH that is not UTF-8 is still the user's and must not be replaced.
    const auto path = platform::env::raw("PATH");
    const std::string current = path ? *path : std::string();
    const auto dirs = platform_search_dirs();
    const std::string extended = extend_path(current, ':', dirs);
    if (extended != current) platform::env::set("PATH", extended);
  });
}

CliStatus find_cli(std::string_view name, std::chrono::milliseconds timeout) {
  CliStatus status;
  const auto path = platform::env::raw("PATH");
  if (!path) return status;
  auto found = platform::exe_lookup::find_on_path(name, *path);
  if (!found) return status;
  status.installed = true;
  // Providers start the program later, perhaps from another working directory: keep an absolute path.
  std::error_code ec;
  status.path = std::filesystem::absolute(*found, ec);
  if (ec) status.path = std::move(*found);

  platform::process::Command command;
  command.program = status.path.string();
  command.args = {"--version"};
  command.stdin_mode = platform::process::Stdio::Null;
  command.stdout_mode = platform::process::Stdio::Pipe;
  command.stderr_mode = platform::process::Stdio::Null;
  auto child = platform::process::Process::spawn(command);
  if (!child) return status;

  platform::process::CollectLimits limits;
  limits.max_bytes = kProbeOutputLimit;
  limits.timeout = timeout;
  // On time-out the whole group is killed at once, so a wrapper script cannot leave its program behind.
  limits.kill_grace = std::chrono::milliseconds{0};
  const auto output = child->read_until_exit(limits);
  if (!output || !output->status.success()) return status;

  const std::string text = common::text::to_utf8_lossy(output->out);
  status.version = std::string(common::text::trim(text));
  status.version_ok = true;
  return status;
}

DetectedClis detect_clis() {
  search_dirs();
  // The probes run side by side: a provider rebuild waits for the slowest program, not for all three in turn.
  auto codex = std::async(std::launch::async, [] { return find_cli("codex"); });
  auto gemini = std::async(std::launch::async, [] { return find_cli("gemini"); });
  DetectedClis detected;
  detected.claude = find_cli("claude");
  detected.codex = codex.get();
  detected.gemini = gemini.get();
  return detected;
}

}  // namespace vexo::config::cli_detect

#pragma once
// Detection of the agent command-line programs (claude, codex, gemini) installed on this machine: each is
// looked up on PATH and asked for its version. The first detection also extends the process's PATH with the
// folders these programs are commonly installed into, so they are found when Vexo was started without the
// user's shell environment.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::config::cli_detect {

// The finding for one program.
struct CliStatus {
  std::string version;         // its "--version" output on stdout, trimmed; empty unless the probe succeeded
  bool installed = false;      // found on PATH
  bool version_ok = false;     // the probe ran and exited with 0
  std::filesystem::path path;  // the file found on PATH (empty when not installed); the one providers start
  bool operator==(const CliStatus&) const = default;
};

// One detection, in the fixed order claude, codex, gemini.
struct DetectedClis {
  CliStatus claude;
  CliStatus codex;
  CliStatus gemini;
  bool operator==(const DetectedClis&) const = default;
};

// How long a version probe may run before its process group is killed.
inline constexpr std::chrono::milliseconds kProbeTimeout{3000};
// How much of a probe's output is kept.
inline constexpr std::size_t kProbeOutputLimit = 64 * 1024;

// Extends PATH once per process (search_dirs), then finds "claude", "codex" and "gemini" in this order.
// Never fails; nothing is cached between calls and nothing is logged.
DetectedClis detect_clis();

// Looks the name up on PATH as it is now and runs it with "--version" (stdin and stderr to /dev/null,
// stdout read while it runs). Never fails: every problem becomes installed-but-not-ok or not installed.
CliStatus find_cli(std::string_view name, std::chrono::milliseconds timeout = kProbeTimeout);

// Appends this platform's extra search directories to PATH, at most once per process; concurrent first
// callers wait until it is done.
void search_dirs();

// One extra search directory: the first present, non-empty base variable followed by the suffix. A rule
// without base variables is the suffix alone; a rule whose bases are all absent yields no directory.
struct SearchDirRule {
  std::vector<std::string_view> bases;
  std::string_view suffix;
};

// Reads an environment variable for the rules; nothing when absent.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The directories the rules give, in rule order.
std::vector<std::string> form_search_dirs(std::span<const SearchDirRule> rules, const EnvLookup& lookup);

// PATH with each directory appended (after `separator`) unless its text already occurs anywhere in `path`
// (exact, case-sensitive substring). An empty `path` gets no leading separator: an empty entry would stand
// for the current directory.
std::string extend_path(std::string_view path, char separator, std::span<const std::string> dirs);

// The extra directories of this platform, formed from the environment as it is now.
std::vector<std::string> platform_search_dirs();

}  // namespace vexo::config::cli_detect

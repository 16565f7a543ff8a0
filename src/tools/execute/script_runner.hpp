#pragma once
// One run of a skill script: the skill's resources copied into a fresh temporary directory, the command for
// the runtime run by /bin/sh in that directory, in a session of its own (away from the server's terminal), with
// SKILL_ARGS and the sanitised environment less the user's tokens and keys, the outcome as a tool result. The
// directory goes when the run ends; a time-out or a stop kills the process group.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>

#include "sandbox/manager.hpp"
#include "tools/execute/runtime.hpp"
#include "tools/skills/skill.hpp"
#include "tools/tool.hpp"

namespace vexo::tools::execute {

// Bytes of each output stream kept in the result; more is read and dropped, and the text is marked.
inline constexpr std::size_t kScriptOutputLimit = 4u << 20;
inline constexpr std::string_view kTruncatedMark = "[output truncated]";

struct ScriptRun {
  std::string language;  // "python", "typescript", "javascript" or "binary"
  ScriptRuntime runtime;
  skills::Skill skill;
  std::string script;   // the path as the input gave it
  nlohmann::json args;  // null: SKILL_ARGS is not set by the run
  std::uint64_t timeout_seconds = 30;
  std::shared_ptr<sandbox::SandboxManager> sandbox{};  // none: the script runs unconfined
};

// The package-registry hosts a skill with the "network" capability may always reach.
inline constexpr std::string_view kRegistryHosts[] = {"pypi.org", "files.pythonhosted.org", "registry.npmjs.org",
                                                      "npm.pkg.github.com"};

// The confinement of one run: network only to the registry hosts and the skill's "allowed_domains" when it
// has the "network" capability; the home folder's secrets (those the os tool guards) and the data directory
// unreadable; writes to the run directory, the
// standard streams, /tmp/vexo and, with the "storage" capability, the skill's storage folder.
sandbox::SandboxPolicy script_policy(const skills::Skill& skill, const std::filesystem::path& run_dir);

// The folder a skill with the "storage" capability keeps its data in, <data dir>/skill-data/<name>, created
// private when missing; nothing for a name that cannot be a folder name or a folder that cannot be made.
std::optional<std::filesystem::path> skill_storage_dir(const skills::Skill& skill,
                                                       const std::filesystem::path& data_dir);

// Each path without a trailing "/**"; with drop_globs (confinement that cannot apply patterns, as here),
// paths that still hold a glob character are left out.
std::vector<std::string> sandbox_paths(bool drop_globs, const std::vector<std::string>& paths);

// The POSIX command text that runs the script (an absolute path inside work_dir) with the runtime.
std::string script_command(const ScriptRun& run, const std::filesystem::path& script_path);

ToolResult run_script(const ScriptRun& run, std::stop_token stop = {});

}  // namespace vexo::tools::execute

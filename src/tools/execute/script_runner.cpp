/*
 * Runs a skill's script in a throwaway copy of the skill and turns the outcome into a tool result.
 * run_script creates the directory, copies the resources, finds the script in the copy, builds its
 * shell command, wraps that for the sandbox if there is one, then starts it and waits.
 * script_policy decides what a confined script may read, write and reach, from the skill's
 * capabilities and the data directory. The RunDirectory lives until run_script returns, so the
 * child's working directory exists for the whole run.
 */
#include "tools/execute/script_runner.hpp"

#include <stdlib.h>

#include <algorithm>
#include <system_error>

#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/path_component.hpp"
#include "common/text.hpp"
#include "config/data_dir.hpp"
#include "platform/exe_lookup.hpp"
#include "platform/process.hpp"
#include "sandbox/utils.hpp"
#include "tools/child_env.hpp"
#include "tools/execute/quoting.hpp"
#include "tools/user_secrets.hpp"

namespace vexo::tools::execute {

namespace {

namespace fs = std::filesystem;

// Removes the run's directory however the run ends.
class RunDirectory {
 public:
  static std::expected<RunDirectory, std::string> create() {
    std::string pattern = (fs::temp_directory_path() / "vexo-skill-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, which is why pattern is a
    // modifiable string. The new directory is open to this user only.
    if (::mkdtemp(pattern.data()) == nullptr)
      return std::unexpected(std::error_code(errno, std::generic_category()).message());
    return RunDirectory(pattern);
  }
  // The exchange leaves the other path empty, so its destructor removes nothing. A plain move
  // would not promise that, and the directory could be deleted while still in use.
  RunDirectory(RunDirectory&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  RunDirectory& operator=(RunDirectory&&) = delete;
  ~RunDirectory() {
    // The overload with an error code is needed here: a destructor must not throw, and a failed
    // clean-up does not change the result of the run.
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit RunDirectory(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// Copies every resource of the skill to the same relative path below dir; executable bits come along.
std::expected<void, std::string> runner_copy_resources(const skills::Skill& skill, const fs::path& dir) {
  // skill.dir is dereferenced below, so the function may only be called for a skill that has a
  // directory. The first failure ends the copying; what was written so far goes with the run's
  // directory.
  for (const auto& relative : skill.list_resources()) {
    auto bytes = skill.read_resource(relative);
    if (!bytes) return std::unexpected(bytes.error());
    const fs::path target = dir / relative;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected("failed to create dir " + target.parent_path().string() + ": " + ec.message());
    auto written = common::fs::write_file_atomic(target, *bytes);
    if (!written) return std::unexpected("failed to write " + target.string() + ": " + written.error().message());
    const auto source = fs::status(*skill.dir / relative, ec).permissions();
    const auto exec = source & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
    // Adds the bits to those the new file already has. A failure here is ignored, unlike a failed
    // copy.
    if (!ec && exec != fs::perms::none) fs::permissions(target, exec, fs::perm_options::add, ec);
  }
  return {};
}

// The copy of the script, or nothing for a path that is absolute, climbs out, or names nothing.
std::optional<fs::path> runner_script_path(const fs::path& dir, const std::string& script) {
  const fs::path relative(script);
  if (relative.is_absolute()) return std::nullopt;
  // Compares whole path components: "a/../b.py" is refused, while "notes..old.py" is an ordinary
  // name.
  for (const auto& part : relative) {
    if (part == "..") return std::nullopt;
  }
  std::error_code ec;
  const fs::path full = dir / relative;
  if (!fs::exists(full, ec)) return std::nullopt;
  return full;
}

// The server's environment without what changes how programs start, and without the user's tokens and keys: a
// skill's script has no business with them, confined or not (the sandbox sets its proxy variables inside).
std::vector<std::string> runner_environment(const nlohmann::json& args) {
  std::vector<std::string> env;
  for (const auto& [name, value] : sanitized_env()) {
    // An inherited SKILL_ARGS is dropped only when args will set it below, so the variable does
    // not appear twice. Without args the inherited one is passed on.
    if (is_secret_variable(name) || (name == "SKILL_ARGS" && !args.is_null())) continue;
    env.push_back(name + "=" + value);
  }
  if (!args.is_null()) env.push_back("SKILL_ARGS=" + args.dump());
  return env;
}

std::chrono::milliseconds runner_timeout(std::uint64_t seconds) {
  // Beyond a century the clock cannot count: no limit in practice.
  constexpr std::uint64_t kLimit = 100ull * 365 * 24 * 3600;
  // The cap is 3153600000 seconds. Without it a huge value would overflow when the seconds become
  // milliseconds.
  return std::chrono::seconds(std::min(seconds, kLimit));
}

// A script can print any bytes, so invalid UTF-8 is replaced before the text goes into a result.
std::string runner_stream(const std::string& bytes, bool truncated) {
  std::string text = common::text::to_utf8_lossy(bytes);
  if (truncated) text += "\n" + std::string(kTruncatedMark);
  return text;
}

bool runner_has_capability(const skills::Skill& skill, std::string_view capability) {
  return std::find(skill.capabilities.begin(), skill.capabilities.end(), capability) != skill.capabilities.end();
}

// The command confined by the manager, or the bare command when wrapping fails (logged).
std::optional<sandbox::WrappedCommand> runner_wrap(const ScriptRun& run, const std::string& command,
                                                   const fs::path& dir) {
  if (!run.sandbox) return std::nullopt;
  auto policy = script_policy(run.skill, dir);
  // The write lists are reduced to plain paths; deny_read is handed over unchanged.
  policy.allow_write = sandbox_paths(true, policy.allow_write);
  policy.deny_write = sandbox_paths(true, policy.deny_write);
  auto wrapped = run.sandbox->wrap_command(command, policy, dir);
  if (!wrapped) {
    VLOG_WARN(kExecuteTarget, "sandbox wrap failed, falling back to bare execution: " + wrapped.error().message());
    return std::nullopt;
  }
  return std::move(*wrapped);
}

}  // namespace

std::optional<fs::path> skill_storage_dir(const skills::Skill& skill, const fs::path& data_dir) {
  // The name becomes a directory below the shared skill-data folder, so it has to be a single path
  // component. A refusal or a failed creation gives nothing, and script_policy then leaves the
  // storage permission out.
  if (!common::is_safe_path_component(skill.name)) return std::nullopt;
  const fs::path dir = data_dir / "skill-data" / skill.name;
  if (auto made = common::fs::create_private_directories(dir); !made) {
    VLOG_WARN(kExecuteTarget, "cannot create the skill's storage folder", {{"path", dir.string()}});
    return std::nullopt;
  }
  return dir;
}

// Starts from an empty policy and adds what the capabilities grant. Without "network" no domain is
// added, even if the skill's metadata lists some.
sandbox::SandboxPolicy script_policy(const skills::Skill& skill, const fs::path& run_dir) {
  sandbox::SandboxPolicy policy;
  if (runner_has_capability(skill, "network")) {
    for (const auto host : kRegistryHosts) policy.allowed_domains.emplace_back(host);
    if (const auto it = skill.metadata.find("allowed_domains"); it != skill.metadata.end() && it->second.is_array()) {
      for (const auto& host : it->second) {
        if (host.is_string()) policy.allowed_domains.push_back(host.get<std::string>());
      }
    }
  }
  for (const auto entry : kHomeSecretEntries) policy.deny_read.push_back("~/" + std::string(entry));
  // The run's directory must be writable, since it is the script's working directory.
  policy.allow_write = {run_dir.string(), "/dev/stdout", "/dev/stderr", "/tmp/vexo"};
  // The data directory holds the token-signing secret, the database and every skill: hidden whole, with only
  // the skill's own storage folder bound back for the "storage" capability.
  const auto data = config::data_dir();
  // With no data directory known there is nothing to hide or bind back, so the policy ends here.
  if (!data) return policy;
  policy.deny_read.push_back(data->string());
  if (runner_has_capability(skill, "storage")) {
    if (auto storage = skill_storage_dir(skill, *data)) policy.allow_write.push_back(storage->string());
  }
  return policy;
}

std::vector<std::string> sandbox_paths(bool drop_globs, const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& path : paths) {
    std::string trimmed = path.ends_with("/**") ? path.substr(0, path.size() - 3) : path;
    if (drop_globs && sandbox::contains_glob_chars(trimmed)) continue;
    out.push_back(std::move(trimmed));
  }
  return out;
}

// Words are quoted unless marked false, so a uv command reads '/opt/uv' run '/tmp/x/a.py' and
// spaces in a path do not split it.
std::string script_command(const ScriptRun& run, const fs::path& script_path) {
  const std::string script = script_path.string();
  if (const auto* uv = std::get_if<UvRuntime>(&run.runtime)) {
    return posix_command({{uv->program.string()}, {"run", false}, {script}});
  }
  if (const auto* bun = std::get_if<BunRuntime>(&run.runtime)) {
    return posix_command({{bun->program.string()}, {"run", false}, {script}});
  }
  if (const auto* system = std::get_if<SystemRuntime>(&run.runtime)) {
    // tsx replaces the interpreter that was found; without it the script goes to that interpreter
    // after all.
    if (run.language == "typescript") {
      if (auto tsx = platform::exe_lookup::find("tsx")) return posix_command({{tsx->string()}, {script}});
    }
    return posix_command({{system->program.string()}, {script}});
  }
  // The file is started directly, which relies on the executable bits that runner_copy_resources
  // carried over.
  return posix_command({{script}});
}

ToolResult run_script(const ScriptRun& run, std::stop_token stop) {
  auto dir = RunDirectory::create();
  if (!dir) return ToolResult::error("failed to create temp dir: " + dir.error());
  if (run.skill.dir) {
    if (auto copied = runner_copy_resources(run.skill, dir->path()); !copied) {
      return ToolResult::error("failed to extract skill resources: " + copied.error());
    }
  }
  const auto script_path = runner_script_path(dir->path(), run.script);
  // The lookup is in the copy, so a script that was not among the skill's listed resources is
  // reported here.
  if (!script_path) return ToolResult::error("Script '" + run.script + "' not found after extracting resources");

  const auto wrapped = runner_wrap(run, script_command(run, *script_path), dir->path());
  const std::string command = wrapped ? wrapped->text : script_command(run, *script_path);
  // The command is already quoted for sh, hence -c with a single text. Files the script writes to
  // relative paths land in the run's directory and are removed with it.
  platform::process::Command process{
      .program = "/bin/sh", .args = {"-c", command}, .cwd = dir->path(), .env = runner_environment(run.args)};
  // Away from the server's terminal: a script could otherwise push keystrokes into the user's shell.
  process.new_session = true;
  VLOG_DEBUG(kExecuteTarget, "executing script locally", {{"language", run.language}, {"cmd", command}});
  auto child = platform::process::Process::spawn(process);
  if (!child) return ToolResult::error("failed to execute script: " + child.error().message());
  platform::process::CollectLimits limits{.max_bytes = kScriptOutputLimit,
                                          .timeout = runner_timeout(run.timeout_seconds)};
  auto output = child->read_until_exit(limits, stop);
  // Violations are fetched and forgotten before the outcome is examined, so a run that timed out
  // or failed leaves none behind in the manager under its tag.
  const auto violations = wrapped ? run.sandbox->violations_for(wrapped->tag) : std::vector<std::string>{};
  if (wrapped) run.sandbox->forget_violations(wrapped->tag);
  if (!output) {
    if (output.error().kind == platform::process::Error::Kind::TimedOut) {
      return ToolResult::error("Script timed out after " + std::to_string(run.timeout_seconds) + " seconds");
    }
    return ToolResult::error("failed to execute script: " + output.error().message());
  }
  const std::string out = runner_stream(output->out, output->out_truncated);
  std::string err = runner_stream(output->err, output->err_truncated);
  // Put into the error text, so blocked accesses are shown even when the script exits with 0.
  if (!violations.empty()) {
    err += "\n<sandbox_violations>\n";
    for (const auto& line : violations) err += line + "\n";
    err += "</sandbox_violations>";
  }
  // A program ended by a signal reports 128 plus the signal number, as the shell does.
  const auto& status = output->status;
  // A script killed by signal 9 gives 128 + 9 = 137. With neither a code nor a signal the result
  // is -1, which counts as a failure.
  const int code = status.code ? *status.code : (status.signal ? 128 + *status.signal : -1);
  if (code != 0) {
    return ToolResult::error("Script exited with code " + std::to_string(code) + "\n[stdout]\n" + out + "\n[stderr]\n" +
                             err);
  }
  if (err.empty()) return ToolResult::ok(out);
  // Output on stderr alone does not make a run fail; it is added so that warnings reach the
  // caller.
  return ToolResult::ok(out + "\n[stderr]\n" + err);
}

}  // namespace vexo::tools::execute

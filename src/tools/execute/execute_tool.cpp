/*
 * Checks a request to run a skill's script and turns it into a ScriptRun for run_script, which
 * does the actual work. execute validates skill and script, finds the skill, then takes one of two
 * paths: a native program goes straight to the runner, while a script first needs a known language
 * and an installed runtime. Each check that fails returns an error result at once. The sandbox
 * manager is asked for only when a run is certain, because getting it can mean waiting for the
 * start-up probe.
 */
#include "tools/execute/execute_tool.hpp"

#include "common/log.hpp"
#include "tools/execute/script_runner.hpp"

namespace vexo::tools::execute {

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// In seconds. schema repeats the number in its description and its default, so the three change
// together.
constexpr std::uint64_t kDefaultTimeout = 30;

std::optional<std::string> execute_text(const Json& input, const char* key) {
  const auto it = input.find(key);
  if (it == input.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// A missing, negative, fractional or non-numeric timeout falls back to the default. Zero and very
// large values are passed on; runner_timeout caps the latter.
std::uint64_t execute_timeout(const Json& input) {
  const auto it = input.find("timeout");
  if (it == input.end()) return kDefaultTimeout;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // Parsed JSON holds non-negative integers as unsigned, but a value built in code from a signed
  // int is held as signed and needs this second test.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return kDefaultTimeout;
}

bool execute_is_binary(std::string_view script) { return script == "binary" || script.starts_with("bin/"); }

}  // namespace

// Wraps a manager that is already there as a finished probe, so both constructors fill the same
// member and execute need not tell them apart.
ExecuteTool::ExecuteTool(skills::SkillLoader skills, std::shared_ptr<sandbox::SandboxManager> sandbox,
                         fs::path runtimes_dir)
    : ExecuteTool(std::move(skills), SandboxProbe::ready(std::move(sandbox)), std::move(runtimes_dir)) {}

ExecuteTool::ExecuteTool(skills::SkillLoader skills, SandboxProbe sandbox, fs::path runtimes_dir)
    : skills_(std::move(skills)), sandbox_(std::move(sandbox)), runtimes_dir_(std::move(runtimes_dir)) {}

std::string ExecuteTool::description() const {
  return "Execute a script or binary bundled with a skill. Runs locally if the runtime is installed, or in the cloud "
         "sandbox for paid tiers.\n"
         "\n"
         "Examples:\n"
         "  execute(skill: \"xlsx-processor\", script: \"scripts/recalc.py\", args: {\"file\": \"output.xlsx\"})\n"
         "  execute(skill: \"pptx\", script: \"binary\", args: {\"command\": \"create\", \"spec\": {...}})";
}

Json ExecuteTool::schema() const {
  Json properties = Json::object();
  properties["skill"] = {{"type", "string"}, {"description", "Name of the skill containing the script"}};
  properties["script"] = {{"type", "string"},
                          {"description",
                           "Relative path to the script within the skill (e.g. 'scripts/recalc.py'), or 'binary' to "
                           "run the pre-compiled executable"}};
  properties["args"] = {{"type", "object"}, {"description", "Arguments to pass to the script as SKILL_ARGS env var"}};
  properties["timeout"] = {
      {"type", "integer"}, {"description", "Execution timeout in seconds (default: 30)"}, {"default", 30}};
  return Json{{"type", "object"}, {"properties", std::move(properties)}, {"required", {"skill", "script"}}};
}

ToolResult ExecuteTool::execute(const ToolContext& /*context*/, Json input, std::stop_token stop) const {
  // Anything but an object is treated as an empty one, so the answer is the plain "skill is
  // required"; the args lookup with [] below would throw on a string or number.
  if (!input.is_object()) input = Json::object();
  const auto skill_name = execute_text(input, "skill");
  if (!skill_name) return ToolResult::error("skill is required");
  const auto script = execute_text(input, "script");
  if (!script) return ToolResult::error("script is required");
  // Without args the value is null, which the runner takes as "set no SKILL_ARGS"; an empty object
  // would set it to {}.
  Json args = input.contains("args") ? input["args"] : Json();
  const std::uint64_t timeout = execute_timeout(input);

  auto skill = skills_.get(*skill_name);
  if (!skill) return ToolResult::error("Skill '" + *skill_name + "' not found");

  // Comes before the language check, so a file below bin/ runs as the program itself whatever its
  // extension: "bin/tool.py" gets no Python runtime.
  if (execute_is_binary(*script)) {
    const std::string missing = "Skill '" + *skill_name + "' has no binary at '" + *script +
                                "'. The .pakt archive may not contain a binary for this platform.";
    if (!skill->dir) return ToolResult::error(missing);
    const fs::path binary = *skill->dir / *script;
    std::error_code ec;
    // With the error code this call does not throw; an unreadable path simply counts as missing.
    if (!fs::is_regular_file(binary, ec)) return ToolResult::error(missing);
    VLOG_DEBUG(kExecuteTarget, "executing binary from .pakt", {{"skill", *skill_name}, {"path", binary.string()}});
    return run_script(
        ScriptRun{"binary", BinaryRuntime{}, std::move(*skill), *script, std::move(args), timeout, sandbox_.get()}, stop);
  }

  const auto language = language_name(*script);
  if (!language) {
    return ToolResult::error("Unsupported script type: " + *script + ". Supported: .py, .ts, .js, or 'binary'");
  }
  // Nothing found locally ends the run here; the answer then tells the user which runtime to
  // install.
  const auto runtime = find_runtime(*language, runtimes_dir_);
  if (!runtime) {
    VLOG_WARN(kExecuteTarget, "cloud sandbox not yet available", {{"skill", *skill_name}, {"script", *script}});
    return ToolResult::error(
        "Cloud sandbox execution is coming soon. Install the runtime locally to run this script now:\n- Python: " +
        std::string(kPythonDownloads) + "\n- Node.js: " + std::string(kNodeDownloads));
  }
  VLOG_DEBUG(kExecuteTarget, "found runtime", {{"language", *language}, {"runtime", runtime_debug(*runtime)}});
  return run_script(ScriptRun{*language, *runtime, std::move(*skill), *script, std::move(args), timeout, sandbox_.get()},
                    stop);
}

// The tool gets its own SkillLoader object, constructed from skills, and the default runtimes
// directory.
void register_execute_tool(ToolRegistry& registry, const skills::SkillLoader& skills, SandboxProbe sandbox) {
  registry.register_tool(std::make_shared<ExecuteTool>(skills, std::move(sandbox)));
}

}  // namespace vexo::tools::execute

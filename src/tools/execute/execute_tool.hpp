#pragma once
// ExecuteTool ("execute"): runs a script or native program that a skill carries in its directory. It checks
// the input, finds the skill, picks the language and a local runtime and hands the run to run_script; without
// a runtime it answers with install instructions instead.
#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/background_result.hpp"
#include "sandbox/manager.hpp"
#include "tools/execute/runtime.hpp"
#include "tools/registry.hpp"
#include "tools/skills/loader.hpp"
#include "tools/tool.hpp"

namespace vexo::tools::execute {

inline constexpr std::string_view kPythonDownloads = "https://www.python.org/downloads/";
inline constexpr std::string_view kNodeDownloads = "https://nodejs.org/";

// The started sandbox manager, or none when the sandbox cannot run here.
using SandboxProbe = common::BackgroundResult<std::shared_ptr<sandbox::SandboxManager>>;

class ExecuteTool final : public Tool {
 public:
  // Without a sandbox manager scripts run unconfined.
  explicit ExecuteTool(skills::SkillLoader skills, std::shared_ptr<sandbox::SandboxManager> sandbox = nullptr,
                       std::filesystem::path runtimes_dir = kDefaultRuntimesDir);
  // The sandbox manager as start-up's probe finds it; a run waits for the probe.
  ExecuteTool(skills::SkillLoader skills, SandboxProbe sandbox, std::filesystem::path runtimes_dir = kDefaultRuntimesDir);

  std::string_view name() const override { return "execute"; }
  std::string description() const override;
  nlohmann::json schema() const override;
  bool requires_approval() const override { return true; }
  ToolResult execute(const ToolContext& context, nlohmann::json input, std::stop_token stop) const override;

 private:
  skills::SkillLoader skills_;
  SandboxProbe sandbox_;
  std::filesystem::path runtimes_dir_;
};

// Puts "execute" over the shared skill loader (and the started sandbox manager, if any) into the registry.
void register_execute_tool(ToolRegistry& registry, const skills::SkillLoader& skills, SandboxProbe sandbox);

}  // namespace vexo::tools::execute

#pragma once
// SkillTool, the "skill" tool: the model lists and reads the loaded skills and their resource files, and
// switches, writes, rewrites and deletes the user's own skills in the user skills directory. It never
// reloads the loader for those: the loader's watcher sees the changed files.
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "db/pool.hpp"
#include "pakt/signing_key_cache.hpp"
#include "tools/skills/loader.hpp"
#include "tools/tool.hpp"

namespace vexo::tools::skill_tool {

// The data directory's user/skills; "data dir error: ..." when the data directory cannot be resolved.
std::expected<std::filesystem::path, std::string> user_skills_dir();

// The refusal of a name that is not one plain path component.
ToolResult invalid_name(const std::string& name);

// The members of a call (absent or non-string members are empty).
struct SkillInput {
  std::string action;
  std::string name;
  std::string content;
  std::string path;
  std::string code;
};

// What install needs besides the store: the configured cloud API base and the key that checks sealed packages.
struct SkillInstallCloud {
  std::string api_url;
  std::shared_ptr<pakt::SigningKeyCache> signing_keys;
};

class SkillTool final : public Tool {
 public:
  // The store and the cloud are used only by install; a tool without them cannot install.
  SkillTool(skills::SkillLoader loader, std::optional<db::DbPool> store,
            std::optional<SkillInstallCloud> cloud = std::nullopt);

  std::string_view name() const override { return "skill"; }
  std::string description() const override;
  nlohmann::json schema() const override;
  bool requires_approval() const override { return false; }
  ToolResult execute(const ToolContext& context, nlohmann::json input, std::stop_token stop) const override;

  const skills::SkillLoader& loader() const { return loader_; }

 private:
  ToolResult install(const SkillInput& input) const;

  skills::SkillLoader loader_;
  std::optional<db::DbPool> store_;
  std::optional<SkillInstallCloud> cloud_;
};

// The read-only actions.
ToolResult catalog(const skills::SkillLoader& loader);
ToolResult help(const skills::SkillLoader& loader, const std::string& name);
ToolResult browse(const skills::SkillLoader& loader, const std::string& name, const std::string& path);
ToolResult read_resource(const skills::SkillLoader& loader, const std::string& name, const std::string& path);
ToolResult featured(const skills::SkillLoader& loader);
ToolResult popular(const skills::SkillLoader& loader);

// The actions on the user's skill files; the name has passed the path-component check.
ToolResult load(const skills::SkillLoader& loader, const std::string& name);
ToolResult unload(const std::string& name);
ToolResult create(const std::string& name, std::string content);
ToolResult update(const skills::SkillLoader& loader, const std::string& name, const std::string& content);
ToolResult remove(const skills::SkillLoader& loader, const std::string& name);

}  // namespace vexo::tools::skill_tool

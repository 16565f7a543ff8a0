// The skill tool's install action: a SKIL- code redeemed at the cloud, the skill stored in the store-installed
// skills directory and the loader reloaded, so the skill is usable at once.
#include "comm/api/redeem.hpp"
#include "common/log.hpp"
#include "tools/artifacts/cloud_connection.hpp"
#include "tools/artifacts/persist_artifact.hpp"
#include "tools/skill_tool/skill_tool.hpp"

namespace vexo::tools::skill_tool {
namespace {

constexpr std::string_view kSkillToolTarget = "vexo_tools::skill_tool";

}  // namespace

ToolResult SkillTool::install(const SkillInput& input) const {
  if (!input.code.starts_with("SKIL-")) {
    return ToolResult::error("'code' is required and must start with SKIL- (e.g. SKIL-XXXX-XXXX)");
  }
  if (!store_ || !cloud_ || !cloud_->signing_keys) {
    return ToolResult::error("install not available \u2014 store not configured");
  }
  auto client = require_cloud_connection(*store_, cloud_->api_url);
  if (!client) return ToolResult::error("Corvanet connection required: " + client.error());
  auto redeemed = client->redeem_code(input.code);
  if (!redeemed) return ToolResult::error("install failed: " + redeemed.error().message());
  if (redeemed->status == "payment_required") {
    return ToolResult::ok("Skill requires payment. Checkout: " + redeemed->checkout_url.value_or(""));
  }
  const auto& artifact = redeemed->artifact;
  auto persisted = persist_skill_artifact(*client, artifact.id, artifact.name, input.code, *cloud_->signing_keys);
  if (!persisted) {
    // A package that fails its signature check installs nothing: no reload, no loose SKILL.md.
    if (persisted.error().refused) return ToolResult::error("install failed: " + persisted.error().text);
    VLOG_WARN(kSkillToolTarget, "failed to persist skill after install",
              {{"code", input.code}, {"error", persisted.error().text}});
  }
  loader_.load_all();
  return ToolResult::ok("Installed skill: " + artifact.name);
}

}  // namespace vexo::tools::skill_tool

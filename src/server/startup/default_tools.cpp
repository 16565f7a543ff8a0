/*
 * Builds the operating-system tool in every case and the web tool unless it is switched off, then
 * hands both to the registry as shared const objects.
 */
#include "server/startup/default_tools.hpp"

#include <memory>

#include "platform/script_runner.hpp"
#include "tools/os/os_tool.hpp"
#include "tools/web/web_tool.hpp"

namespace vexo::server {

namespace {

// Only an explicit false turns a tool off: no map, or a map without the name, means on.
bool switched_on(const std::optional<std::map<std::string, bool>>& switches, const std::string& name) {
  if (!switches) return true;
  const auto found = switches->find(name);
  return found == switches->end() || found->second;
}

}  // namespace

void register_default_tools(tools::ToolRegistry& registry, const DefaultToolParts& parts) {
  registry.register_tool(std::make_shared<const tools::os::OsTool>(
      tools::os::OsToolParts{registry.process_manager(), platform::system_script_runner(), parts.data_dir}));
  if (switched_on(parts.switches, "web")) {
    tools::web_tool::WebTool web;
    // Each optional part is added before the tool becomes const; without it the web tool is still
    // registered.
    if (parts.db) web = std::move(web).with_db(*parts.db);
    if (parts.browser) web = std::move(web).with_browser(parts.browser);
    registry.register_tool(std::make_shared<const tools::web_tool::WebTool>(std::move(web)));
  }
}

}  // namespace vexo::server

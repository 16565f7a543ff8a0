/*
 * Builds the operating system tool from the registry's process manager, the platform's script
 * runner and the data directory, and registers it.
 */
#include "server/default_tools.hpp"

#include <memory>

#include "platform/script_runner.hpp"
#include "tools/os/os_tool.hpp"

namespace vexo::server {

void register_default_tools(tools::ToolRegistry& registry, const std::filesystem::path& data_dir) {
  registry.register_tool(std::make_shared<const tools::os::OsTool>(
      tools::os::OsToolParts{registry.process_manager(), platform::system_script_runner(), data_dir}));
}

}  // namespace vexo::server

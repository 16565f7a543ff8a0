#pragma once
// Start-up's group of default agent tools: one step that registers every default tool in its fixed order.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "db/pool.hpp"
#include "tools/registry.hpp"

namespace vexo::browser {
class BrowserManager;
}

namespace vexo::server {

// What the default tools are built from besides the registry.
struct DefaultToolParts {
  std::filesystem::path data_dir;
  std::optional<db::DbPool> db;                         // the web tool's search keys
  std::shared_ptr<browser::BrowserManager> browser;     // the web tool's browser actions; none leaves them off
  std::optional<std::map<std::string, bool>> switches;  // tool name -> on; "web" is left out only when false
};

// Registers the default tools into the registry: "os" (with the registry's shared process manager), "web".
void register_default_tools(tools::ToolRegistry& registry, const DefaultToolParts& parts);

}  // namespace vexo::server

#pragma once
// Start-up's group of default agent tools: one step that registers every default tool in its fixed order.
#include <filesystem>

#include "tools/registry.hpp"

namespace vexo::server {

// Registers the default tools into the registry ("os" with the registry's shared process manager).
void register_default_tools(tools::ToolRegistry& registry, const std::filesystem::path& data_dir);

}  // namespace vexo::server

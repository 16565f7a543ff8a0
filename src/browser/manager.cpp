/*
 * Gathers the shared browser state, taking ownership of settings and directory and creating the
 * bridge itself.
 */
#include "browser/manager.hpp"

namespace vexo::browser {

BrowserManager::BrowserManager(BrowserSettings settings, std::string data_dir, BridgeOptions bridge_options)
    : settings_(std::move(settings)),
      data_dir_(std::move(data_dir)),
      bridge_(ExtensionBridge::create(bridge_options)) {}

}  // namespace vexo::browser

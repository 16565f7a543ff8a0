#pragma once
// The browser side as start-up builds it once: the settings, the browser data directory and the extension
// bridge, shared by the web tool, the /ws/extension socket and the handler state.
#include <memory>
#include <string>

#include "browser/extension_bridge.hpp"
#include "browser/settings.hpp"

namespace vexo::browser {

class BrowserManager {
 public:
  // Creates the bridge (which starts its default-browser detection).
  BrowserManager(BrowserSettings settings, std::string data_dir, BridgeOptions bridge_options = {});

  const BrowserSettings& settings() const { return settings_; }
  const std::string& data_dir() const { return data_dir_; }
  const std::shared_ptr<ExtensionBridge>& bridge() const { return bridge_; }

 private:
  BrowserSettings settings_;
  std::string data_dir_;
  std::shared_ptr<ExtensionBridge> bridge_;
};

}  // namespace vexo::browser

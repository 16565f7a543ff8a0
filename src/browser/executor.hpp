#pragma once
// One browser action carried to the user's browser: over the bridge to a connected extension, waiting for
// its answer. The web tool makes one executor per call.
#include <chrono>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "browser/browser_error.hpp"
#include "browser/extension_bridge.hpp"

namespace vexo::browser {

class BrowserExecutor {
 public:
  explicit BrowserExecutor(std::shared_ptr<ExtensionBridge> bridge) : bridge_(std::move(bridge)) {}

  // Logs the action and sends it; the extension's result or the error text (BrowserError Other).
  std::expected<nlohmann::json, BrowserError> execute(std::string_view tool, const nlohmann::json& args) const;
  bool recently_connected(std::chrono::milliseconds window) const { return bridge_->recently_connected(window); }
  bool wait_for_connection(std::chrono::milliseconds timeout) const { return bridge_->wait_for_connection(timeout); }

 private:
  std::shared_ptr<ExtensionBridge> bridge_;
};

}  // namespace vexo::browser

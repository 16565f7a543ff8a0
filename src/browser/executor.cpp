/*
 * Logs a browser action and hands it to the shared bridge, blocking the calling thread until the
 * bridge returns a result or error.
 */
#include "browser/executor.hpp"

#include "common/log.hpp"

namespace vexo::browser {

std::expected<nlohmann::json, BrowserError> BrowserExecutor::execute(std::string_view tool,
                                                                     const nlohmann::json& args) const {
  VLOG_INFO("vexo_browser::executor", "executing browser action via extension", {{"tool", tool}});
  return bridge_->send_request(tool, args);
}

}  // namespace vexo::browser

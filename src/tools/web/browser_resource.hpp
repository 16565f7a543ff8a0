#pragma once
// The web tool's "browser" and "devtools" resources: each call becomes one request (a tool name and an
// argument object) for the browser extension, carried by a BrowserExecutor; the answer becomes the result.
#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "tools/tool.hpp"

namespace vexo::browser {
class BrowserManager;
}

namespace vexo::tools::web_tool {

// How long a browser action waits for an extension that has just dropped its connection.
struct BrowserWaits {
  std::chrono::milliseconds recent_window{std::chrono::seconds(3)};      // a drop this recent is waited for
  std::chrono::milliseconds reconnect_timeout{std::chrono::seconds(3)};  // the longest wait
};

// The argument object of a request: the members the action reads, copied unchanged from the input.
nlohmann::json browser_args(std::string_view action, const nlohmann::json& input);

// Page actions in the user's browser ("status" is answered here). browser may be null.
ToolResult browser_resource(const browser::BrowserManager* browser, const BrowserWaits& waits,
                            const nlohmann::json& input);
// Developer-tools reads of the open page. browser may be null.
ToolResult devtools_resource(const browser::BrowserManager* browser, const nlohmann::json& input);

}  // namespace vexo::tools::web_tool

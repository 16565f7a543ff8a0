#pragma once
// The agent tool "web": HTTP requests and page text, web search with the user's own keys, and the user's
// browser driven through the browser extension. One input names an action (and optionally the resource);
// the action picks the resource when none is named.
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "db/pool.hpp"
#include "tools/tool.hpp"
#include "tools/web/browser_resource.hpp"
#include "tools/web/search.hpp"
#include "tools/web/web_client.hpp"

namespace vexo::browser {
class BrowserManager;
}

namespace vexo::tools::web_tool {

// The resource an action name belongs to ("http", "search", "browser", "devtools"), or the empty text.
std::string_view resource_for_action(std::string_view action);

// What tests change: the client's address rule and name answers, the search services' addresses and the
// browser resource's waits.
struct WebToolOptions {
  WebClientOptions client;
  SearchEndpoints search;
  BrowserWaits browser;
};

class WebTool final : public Tool {
 public:
  // The tool with its own HTTP client, no database and no browser.
  explicit WebTool(WebToolOptions options = {});
  // The tool that reads search keys through the pool.
  WebTool with_db(db::DbPool pool) &&;
  // The tool that drives the browser through the manager's extension bridge.
  WebTool with_browser(std::shared_ptr<browser::BrowserManager> browser) &&;

  std::string_view name() const override { return "web"; }
  std::string description() const override;
  nlohmann::json schema() const override;
  bool requires_approval() const override { return true; }
  bool requires_approval_for(const nlohmann::json&) const override { return true; }
  // Browser for calls on the "browser" or "devtools" resource (named, or chosen by the action).
  std::optional<ToolResourceKind> resource_kind(const nlohmann::json& input) const override;
  ToolResult execute(const ToolContext& context, nlohmann::json input, std::stop_token stop) const override;

 private:
  std::shared_ptr<const WebClient> client_;
  SearchEndpoints search_endpoints_;
  BrowserWaits browser_waits_;
  std::optional<db::DbPool> db_;
  std::shared_ptr<browser::BrowserManager> browser_;
};

}  // namespace vexo::tools::web_tool

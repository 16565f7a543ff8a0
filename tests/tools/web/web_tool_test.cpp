/*
 * Checks how the web tool presents itself and how it routes a call, without needing a reachable
 * server. A call names a resource, or the action picks one through resource_for_action, and the
 * tool then dispatches to http, search, browser or devtools. The tests look at that path from
 * three sides: the browser claim made by resource_kind, the error texts returned by execute, and
 * the action table itself. The description and schema are compared with golden files, so a change
 * to either text needs its golden file changed too.
 */
#include "tools/web/web_tool.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace vexo::tools::web_tool {
namespace {

using Json = nlohmann::json;

// Reads in binary so the bytes are compared unchanged. A file that can't be opened yields an empty
// string, which shows up as a failed comparison or a JSON parse exception.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(VEXO_WEB_GOLDEN_DIR) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(WebToolTest, DescriptionAndSchemaMatchTheirGoldenTexts) {
  const WebTool tool;
  EXPECT_EQ(tool.name(), "web");
  EXPECT_EQ(tool.description(), golden("description.txt"));
  // Compared as parsed JSON, so spacing and key order in the golden file don't matter.
  EXPECT_EQ(tool.schema(), Json::parse(golden("schema.json")));
  // The counts are fixed here as well, so adding a property or action means changing this test
  // besides the golden file.
  EXPECT_EQ(tool.schema()["properties"].size(), 27u);
  EXPECT_EQ(tool.schema()["properties"]["action"]["enum"].size(), 41u);
  EXPECT_TRUE(tool.requires_approval());
  EXPECT_TRUE(tool.requires_approval_for(Json::object()));
}

TEST(WebToolTest, ResourceKindClaimsTheBrowserForBrowserAndDevtoolsCalls) {
  struct Case {
    Json input;
    bool browser;
  };
  // An empty or non-string resource falls back to the action, so 5 with click still claims the
  // browser. A named resource wins over the action: http with click does not. The last input is a
  // bare JSON string, not an object, so it claims nothing even though navigate is a browser
  // action.
  const std::vector<Case> cases = {
      {{{"action", "snapshot"}}, true},
      {{{"action", "status"}}, true},
      {{{"action", "console"}}, true},
      {{{"resource", "devtools"}, {"action", "anything"}}, true},
      {{{"resource", ""}, {"action", "click"}}, true},
      {{{"resource", 5}, {"action", "click"}}, true},
      {{{"resource", "http"}, {"action", "click"}}, false},
      {{{"action", "fetch"}}, false},
      {{{"resource", "search"}}, false},
      {Json::object(), false},
      {"navigate", false},
  };
  const WebTool tool;
  for (const auto& c : cases) {
    EXPECT_EQ(tool.resource_kind(c.input) == ToolResourceKind::Browser, c.browser) << c.input;
  }
}

TEST(WebToolTest, DispatchFailuresNameWhatIsMissing) {
  const std::string available = "Available: http, search, browser, devtools";
  struct Case {
    Json input;
    ToolResult result;
  };
  // A missing action is reported before anything else. An action outside the table, such as patch,
  // leaves no resource to dispatch to. Resource names match by exact case, and the error quotes
  // them with quotes, backslashes and control characters escaped.
  const std::vector<Case> cases = {
      {{{"url", "https://x.test"}}, ToolResult::error("Failed to parse input: missing field `action`")},
      {{{"action", "patch"}}, ToolResult::error("Resource is required. " + available)},
      {{{"resource", "HTTP"}, {"action", "fetch"}}, ToolResult::error("Resource \"HTTP\" not available. " + available)},
      {{{"resource", "web"}, {"action", "fetch"}}, ToolResult::error("Resource \"web\" not available. " + available)},
      {{{"resource", "a\"b\\c"}, {"action", "x"}},
       ToolResult::error("Resource \"a\\\"b\\\\c\" not available. " + available)},
      {{{"resource", "a\tb\x01"}, {"action", "x"}},
       ToolResult::error("Resource \"a\\tb\\x01\" not available. " + available)},
      {{{"action", "fetch"}}, ToolResult::error("url is required for HTTP requests")},
      {{{"action", "query"}}, ToolResult::error("query is required for search")},
      {{{"action", "fetch"}, {"url", "http://127.0.0.1:9/"}},
       ToolResult::error("Cannot fetch private/internal URLs (SSRF protection)")},
      {{{"action", "click"}},
       ToolResult::error("Browser automation is not available. Use web(action: \"fetch\", url: \"...\") for HTTP "
                         "requests instead.")},
      {{{"action", "status"}},
       ToolResult::error("Browser automation is not available. Use web(action: \"fetch\", url: \"...\") for HTTP "
                         "requests instead.")},
      {{{"action", "console"}},
       ToolResult::error("DevTools requires browser extension. Use web(action: \"status\") to check connection.")},
  };
  const WebTool tool;
  for (const auto& c : cases) EXPECT_EQ(tool.execute({}, c.input, {}), c.result) << c.input;
  // resource_kind tolerates a resource of 5, but execute rejects it. Just the prefix is compared,
  // as the rest is the parser's own wording.
  const auto typed = tool.execute({}, {{"resource", 5}, {"action", "fetch"}}, {});
  EXPECT_TRUE(typed.is_error);
  EXPECT_TRUE(typed.content.starts_with("Failed to parse input: ")) << typed.content;
}

TEST(WebToolTest, ActionTableChoosesTheResource) {
  struct Case {
    std::string action;
    std::string resource;
  };
  // Lookup is case-sensitive: fetch gives http, while Fetch gives the empty string that stands for
  // no match.
  const std::vector<Case> cases = {{"fetch", "http"},   {"head", "http"},        {"sanitize", "http"},
                                   {"query", "search"}, {"navigate", "browser"}, {"list_pages", "browser"},
                                   {"text", "browser"}, {"console", "devtools"}, {"performance", "devtools"},
                                   {"patch", ""},       {"Fetch", ""},           {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(resource_for_action(c.action), c.resource) << c.action;
}

}  // namespace
}  // namespace vexo::tools::web_tool

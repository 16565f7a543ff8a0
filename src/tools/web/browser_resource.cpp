/*
 * Carries out the browser and devtools actions of the web tool through the browser extension. Two
 * static tables map the names the model may use to the extension's tool names and to the input
 * members that are passed on. Both entry points check the browser and its connection, look the
 * action up, build the arguments with browser_args() and send them through an executor. Failures
 * come back as error results; browser answers are then shaped by action, while devtools answers
 * are returned as JSON.
 */
#include "tools/web/browser_resource.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "browser/executor.hpp"
#include "browser/manager.hpp"

namespace vexo::tools::web_tool {

namespace {

constexpr std::string_view kNoBrowser =
    "Browser automation is not available. Use web(action: \"fetch\", url: \"...\") for HTTP requests instead.";
constexpr std::string_view kNoDevtools =
    "DevTools requires browser extension. Use web(action: \"status\") to check connection.";
constexpr std::string_view kInstallHint = "Install the Vexo Chrome/Brave extension and make sure Vexo is running.";

// One table row. Several names may lead to one tool: "snapshot" is sent as "read_page". Members
// not listed in keys do not reach the extension.
struct Action {
  std::vector<std::string_view> names;  // the names the model may use
  std::string_view tool;                // the name sent to the extension
  std::vector<std::string_view> keys;   // the input members copied into the arguments
};

// The tables copy these lists when first used, so the table functions must not be called from a
// static initialiser that may run before this file's own.
const std::vector<std::string_view> kClickKeys{"ref", "selector", "coordinate", "x", "y", "modifiers"};
const std::vector<std::string_view> kDevtoolsKeys{"url", "selector", "expression", "filter"};

// The array size must follow the rows: too many fail to compile, while too few leave empty rows
// that match no name.
const std::array<Action, 22>& browser_actions() {
  static const std::array<Action, 22> kActions{{
      {{"navigate"}, "navigate", {"url"}},
      {{"read_page", "snapshot"}, "read_page", {"filter", "depth", "maxChars", "refId"}},
      {{"click"}, "click", kClickKeys},
      {{"double_click"}, "double_click", kClickKeys},
      {{"triple_click"}, "triple_click", kClickKeys},
      {{"right_click"}, "right_click", kClickKeys},
      {{"hover"}, "hover", {"ref", "coordinate", "x", "y"}},
      {{"fill", "form_input"}, "form_input", {"ref", "selector", "value"}},
      {{"type"}, "type", {"text"}},
      {{"select"}, "select", {"ref", "selector", "value"}},
      {{"screenshot"}, "screenshot", {}},
      {{"scroll"}, "scroll", {"direction", "amount", "scroll_direction", "scroll_amount", "coordinate"}},
      {{"scroll_to"}, "scroll_to", {"ref"}},
      {{"press", "key"}, "press", {"key", "text", "repeat"}},
      {{"drag"}, "drag", {"start_coordinate", "coordinate"}},
      {{"go_back", "back"}, "go_back", {}},
      {{"go_forward", "forward"}, "go_forward", {}},
      {{"wait"}, "wait", {"ms", "duration"}},
      {{"evaluate"}, "evaluate", {"expression", "text"}},
      {{"list_tabs"}, "list_tabs", {}},
      {{"new_tab"}, "new_tab", {"url"}},
      {{"close_tab", "close"}, "close_tab", {}},
  }};
  return kActions;
}

// browser_args() searches the browser table first, so a name used here must not appear there as
// well, or it would get that row's keys.
const std::array<Action, 6>& devtools_actions() {
  static const std::array<Action, 6> kActions{{
      {{"console"}, "devtools_console", kDevtoolsKeys},
      {{"source"}, "devtools_source", kDevtoolsKeys},
      {{"storage"}, "devtools_storage", kDevtoolsKeys},
      {{"dom"}, "devtools_dom", kDevtoolsKeys},
      {{"cookies"}, "devtools_cookies", kDevtoolsKeys},
      {{"performance"}, "devtools_performance", kDevtoolsKeys},
  }};
  return kActions;
}

// Matches the exact, case-sensitive name. The pointer leads into a static table and stays valid
// for later calls; null means no such action.
template <std::size_t N>
const Action* find_action(const std::array<Action, N>& actions, std::string_view name) {
  for (const auto& action : actions) {
    for (const auto accepted : action.names) {
      if (accepted == name) return &action;
    }
  }
  return nullptr;
}

// A missing or non-string action becomes an empty string, which no table row accepts, so the
// callers answer it as an unknown action.
std::string action_of(const nlohmann::json& input) {
  const auto action = input.is_object() ? input.find("action") : input.end();
  return input.is_object() && action != input.end() && action->is_string() ? action->get<std::string>() : std::string();
}

// Points into value without copying, so the result lasts only as long as value is alive and
// unchanged. Null covers a non-object, a missing key and a member of another type.
const std::string* text_member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  return found != value.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

// A text member wins over the other forms: {"text": "ok", "screenshot": {"data": "AB"}} gives the
// content "ok" and the image "data:image/png;base64,AB". Here action is the name the model used,
// not the tool name, which is why both names of read_page are tested.
ToolResult shape_browser_answer(const std::string& action, const nlohmann::json& value) {
  if (const auto* text = text_member(value, "text")) {
    ToolResult result = ToolResult::ok(*text);
    const auto screenshot = value.find("screenshot");
    if (screenshot != value.end()) {
      if (const auto* data = text_member(*screenshot, "data")) result.image = "data:image/png;base64," + *data;
    }
    return result;
  }
  if (action == "snapshot" || action == "read_page") {
    const auto* page = text_member(value, "pageContent");
    return ToolResult::ok(page != nullptr ? *page : std::string());
  }
  // The replace handler turns invalid UTF-8 into replacement characters; the default handler would
  // throw.
  return ToolResult::ok(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

// Copies just the listed members that are present, with their values unchanged: for hover,
// {"action": "hover", "x": 3, "selector": "a"} becomes {"x": 3}. An unknown action or an input
// that is not an object gives an empty object.
nlohmann::json browser_args(std::string_view action, const nlohmann::json& input) {
  nlohmann::json args = nlohmann::json::object();
  const Action* found = find_action(browser_actions(), action);
  if (found == nullptr) found = find_action(devtools_actions(), action);
  if (found == nullptr || !input.is_object()) return args;
  for (const auto key : found->keys) {
    const auto member = input.find(key);
    if (member != input.end()) args[std::string(key)] = *member;
  }
  return args;
}

ToolResult browser_resource(const browser::BrowserManager* browser, const BrowserWaits& waits,
                            const nlohmann::json& input) {
  if (browser == nullptr) return ToolResult::error(std::string(kNoBrowser));
  const browser::BrowserExecutor executor(browser->bridge());
  const std::string action = action_of(input);
  const bool connected = browser->bridge()->is_connected();
  // Answered before the connection check, so the model can ask for the status while the extension
  // is away.
  if (action == "status") {
    return ToolResult::ok(std::string("Browser extension connected: ") + (connected ? "true" : "false") + "\n" +
                          (connected ? "Ready. Use read_page to see the current page." : std::string(kInstallHint)));
  }
  // A connection lost within the recent window is given time to return, and the call blocks for
  // that wait; without a recent one it fails at once. Since this precedes the lookup, an unknown
  // action gets the connection error first.
  if (!connected) {
    if (!executor.recently_connected(waits.recent_window)) {
      return ToolResult::error("Browser extension not connected. " + std::string(kInstallHint));
    }
    if (!executor.wait_for_connection(waits.reconnect_timeout)) {
      return ToolResult::error("Browser extension reconnecting \u2014 try again in a moment.");
    }
  }
  const Action* found = find_action(browser_actions(), action);
  if (found == nullptr) {
    return ToolResult::error("Browser action '" + action +
                             "' is not supported via extension. Available: navigate, read_page, click, double_click, "
                             "triple_click, right_click, hover, fill, form_input, type, select, screenshot, scroll, "
                             "scroll_to, press, drag, go_back, go_forward, wait, evaluate, list_tabs");
  }
  // Checked before anything is sent, so a missing, non-string, empty or about:blank address opens
  // no tab.
  if (found->tool == "new_tab") {
    const auto* url = text_member(input, "url");
    if (url == nullptr || url->empty() || *url == "about:blank") {
      return ToolResult::error(
          "new_tab requires a URL. Use navigate to change the current tab, or new_tab with a specific URL.");
    }
  }
  // The extension gets the row's tool name, while browser_args() and the shaping get the model's
  // name, because both look for that one.
  auto answer = executor.execute(found->tool, browser_args(action, input));
  if (!answer) return ToolResult::error("Browser action failed: " + answer.error().message());
  return shape_browser_answer(action, *answer);
}

// Unlike browser_resource(), this does not wait for a lost connection to return: a disconnected
// extension is an error at once.
ToolResult devtools_resource(const browser::BrowserManager* browser, const nlohmann::json& input) {
  if (browser == nullptr) return ToolResult::error(std::string(kNoDevtools));
  const browser::BrowserExecutor executor(browser->bridge());
  const std::string action = action_of(input);
  if (!browser->bridge()->is_connected()) return ToolResult::error("Browser extension not connected.");
  const Action* found = find_action(devtools_actions(), action);
  if (found == nullptr) {
    return ToolResult::error("Unknown devtools action '" + action +
                             "'. Available: console, source, storage, dom, cookies, performance");
  }
  auto answer = executor.execute(found->tool, browser_args(action, input));
  if (!answer) return ToolResult::error("DevTools action failed: " + answer.error().message());
  // Indented by two spaces, with invalid UTF-8 replaced so that the dump does not throw on it.
  return ToolResult::ok(answer->dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace vexo::tools::web_tool

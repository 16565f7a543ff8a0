/*
 * Routes one JSON call to the HTTP, search, browser or devtools code and builds the schema that
 * tells the model what to send. A resource named in the input wins; otherwise a fixed table
 * derives it from the action. Both execute and resource_kind follow this order, so a call is
 * classified the same way as it is run. The database and the browser are optional parts added
 * after construction, and the tool works without them by passing on an empty pool or a null
 * manager.
 */
#include "tools/web/web_tool.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "common/embedded.hpp"
#include "common/quoted.hpp"
#include "tools/domain_input.hpp"
#include "tools/web/http_resource.hpp"

namespace vexo::tools::web_tool {

// Has to stay outside the unnamed namespace below, where it would get internal linkage and declare
// a different function.
std::span<const common::embedded::File> embedded_files();

namespace {

// Appended to both routing errors so that the model can correct its next call.
constexpr std::string_view kAvailable = "Available: http, search, browser, devtools";

// Both views point at string literals, so they stay valid for the whole program and can be
// returned freely.
struct ActionResource {
  std::string_view action;
  std::string_view resource;
};

// The size is written by hand: an entry beyond 48 fails to compile, while a removed one leaves an
// empty entry at the end, which the lookup skips. The table also accepts names that the schema's
// action list does not offer, such as "back", "forward" and "reload". A new action needs an entry
// here to work without a named resource.
constexpr std::array<ActionResource, 48> kActionResources{{
    {"fetch", "http"},
    {"get", "http"},
    {"post", "http"},
    {"put", "http"},
    {"delete", "http"},
    {"head", "http"},
    {"sanitize", "http"},
    {"search", "search"},
    {"query", "search"},
    {"navigate", "browser"},
    {"read_page", "browser"},
    {"snapshot", "browser"},
    {"click", "browser"},
    {"double_click", "browser"},
    {"triple_click", "browser"},
    {"right_click", "browser"},
    {"hover", "browser"},
    {"fill", "browser"},
    {"form_input", "browser"},
    {"type", "browser"},
    {"select", "browser"},
    {"screenshot", "browser"},
    {"scroll", "browser"},
    {"scroll_to", "browser"},
    {"press", "browser"},
    {"key", "browser"},
    {"drag", "browser"},
    {"go_back", "browser"},
    {"back", "browser"},
    {"go_forward", "browser"},
    {"forward", "browser"},
    {"wait", "browser"},
    {"evaluate", "browser"},
    {"list_tabs", "browser"},
    {"list_pages", "browser"},
    {"new_tab", "browser"},
    {"close_tab", "browser"},
    {"close", "browser"},
    {"status", "browser"},
    {"launch", "browser"},
    {"reload", "browser"},
    {"text", "browser"},
    {"console", "devtools"},
    {"source", "devtools"},
    {"storage", "devtools"},
    {"dom", "devtools"},
    {"cookies", "devtools"},
    {"performance", "devtools"},
}};

// The JSON library turns a brace list of pairs that start with a string into an object, here one
// with two members.
nlohmann::json property(std::string_view type, std::string_view description) {
  return {{"type", type}, {"description", description}};
}

// Starts from an explicit array so that "enum" is an array even for an empty value list; an
// untouched member would be null.
nlohmann::json enumerated(std::string_view description, std::initializer_list<std::string_view> values) {
  auto out = property("string", description);
  out["enum"] = nlohmann::json::array();
  for (const auto value : values) out["enum"].push_back(value);
  return out;
}

// The schema fixes only the element type; that two numbers are expected is told by the description
// text.
nlohmann::json number_pair(std::string_view description) {
  auto out = property("array", description);
  out["items"] = {{"type", "number"}};
  return out;
}

}  // namespace

std::string_view resource_for_action(std::string_view action) {
  for (const auto& entry : kActionResources) {
    // The emptiness test keeps an empty action from matching an unfilled table entry. "scroll_to"
    // gives "browser"; an unknown name runs through the table and gives the empty text.
    if (!entry.action.empty() && entry.action == action) return entry.resource;
  }
  return {};
}

// The client is held through a shared pointer to const, so copies of the tool use the same client.
// Each option group is moved or copied into its own member.
WebTool::WebTool(WebToolOptions options)
    : client_(std::make_shared<const WebClient>(std::move(options.client))),
      search_endpoints_(std::move(options.search)),
      browser_waits_(options.browser) {}

// Callable only on a temporary or a moved tool, which allows chains such as
// WebTool(options).with_db(pool).with_browser(manager). The tool is moved out, so the old object
// must not be used afterwards.
WebTool WebTool::with_db(db::DbPool pool) && {
  db_ = std::move(pool);
  return std::move(*this);
}

WebTool WebTool::with_browser(std::shared_ptr<browser::BrowserManager> browser) && {
  browser_ = std::move(browser);
  return std::move(*this);
}

// Falls back to empty text when the embedded file cannot be read.
std::string WebTool::description() const {
  return common::embedded::read(embedded_files(), "description.txt").value_or("");
}

// The names and value lists here guide the model; execute does not compare the input with them. An
// action added to the routing table therefore has to be listed here too if the model is to learn
// of it.
nlohmann::json WebTool::schema() const {
  nlohmann::json properties = {
      {"resource",
       enumerated("Resource type: http, search, browser, devtools", {"http", "search", "browser", "devtools"})},
      {"action",
       enumerated("Action to perform",
                  {"fetch",        "get",         "post",      "put",       "delete",     "head",       "sanitize",
                   "search",       "query",       "navigate",  "read_page", "snapshot",   "click",      "double_click",
                   "triple_click", "right_click", "hover",     "fill",      "form_input", "type",       "select",
                   "screenshot",   "scroll",      "scroll_to", "press",     "key",        "drag",       "go_back",
                   "go_forward",   "wait",        "evaluate",  "list_tabs", "new_tab",    "close_tab",  "status",
                   "console",      "source",      "storage",   "dom",       "cookies",    "performance"})},
      {"url", property("string", "URL for HTTP request or browser navigation")},
      {"method", property("string", "HTTP method (GET, POST, PUT, DELETE, HEAD, PATCH)")},
      {"headers", property("object", "HTTP headers as key-value pairs")},
      {"body", property("string", "HTTP request body")},
      {"query", property("string", "Search query")},
      {"offset", property("integer", "Byte offset for paginated content")},
      {"ref", property("string", "Element reference from read_page output (e.g. ref_1, ref_2)")},
      {"selector", property("string", "CSS selector for browser operations")},
      {"value",
       {{"type", {"string", "boolean", "number"}},
        {"description",
         "Value for fill/select operations. For checkboxes use true/false, for selects use option value or text, "
         "for other inputs use string/number."}}},
      {"text", property("string", "Text to type character by character")},
      {"key", property("string", "Key name for press (Enter, Tab, Escape, etc.)")},
      {"filter", enumerated("Filter mode for read_page: all (default) or interactive", {"all", "interactive"})},
      {"direction", enumerated("Scroll direction: up, down, left, right", {"up", "down", "left", "right"})},
      {"expression", property("string", "JavaScript expression for evaluate")},
      {"depth", property("integer", "Max tree depth for read_page (default 15). Use smaller values for large pages.")},
      {"maxChars", property("integer", "Max output characters for read_page. Omit for no limit.")},
      {"refId", property("string", "Element ref to read subtree from (e.g. ref_3). For read_page only.")},
      {"ms", property("integer", "Milliseconds to wait (for wait action, max 10000)")},
      {"amount", property("integer", "Scroll amount in ticks (default 3, 100px per tick)")},
      {"coordinate", number_pair("[x, y] coordinates for click/scroll actions (alternative to ref)")},
      {"modifiers",
       property("string", "Modifier keys for click: ctrl, shift, alt, cmd. Combine with + (e.g. ctrl+shift)")},
      {"repeat", property("integer", "Number of times to repeat key sequence (for press, default 1, max 100)")},
      {"start_coordinate", number_pair("[x, y] start coordinates for drag action")},
      {"duration", property("number", "Seconds to wait (for wait action, max 30)")},
      {"chunk_size", property("integer", "Max characters per chunk for sanitize (default 4000)")},
  };
  // Only the action is required, because the resource can be derived from it. The one-element
  // brace list becomes the array ["action"].
  return {{"type", "object"}, {"properties", std::move(properties)}, {"required", {"action"}}};
}

// Works on unchecked input: a non-object gives nothing, and a resource that is empty or not a
// string falls back to the action. {"action": "click"} gives Browser, while {"resource": "http",
// "action": "click"} gives nothing because the named resource wins.
std::optional<ToolResourceKind> WebTool::resource_kind(const nlohmann::json& input) const {
  std::string_view resource;
  if (input.is_object()) {
    const auto named = input.find("resource");
    if (named != input.end() && named->is_string() && !named->get_ref<const std::string&>().empty()) {
      // The view points into the input's own string. Taking it from a copy made by get would leave
      // it dangling after this statement.
      resource = named->get_ref<const std::string&>();
    } else {
      const auto action = input.find("action");
      resource = resource_for_action(action != input.end() && action->is_string()
                                         ? std::string_view(action->get_ref<const std::string&>())
                                         : std::string_view());
    }
  }
  if (resource == "browser" || resource == "devtools") return ToolResourceKind::Browser;
  return std::nullopt;
}

ToolResult WebTool::execute(const ToolContext&, nlohmann::json input, std::stop_token stop) const {
  // The parsed form serves only to choose the resource; the resource code receives the full input
  // and reads its own members.
  auto domain = parse_domain_input(input);
  if (!domain) return ToolResult::error("Failed to parse input: " + domain.error());
  std::string resource = domain->resource;
  // Keep this order in step with resource_kind, or a call could be classified as one resource and
  // run on another.
  if (resource.empty()) resource = std::string(resource_for_action(domain->action));
  // Reached when no resource is named and the action is missing or not in the table.
  if (resource.empty()) return ToolResult::error("Resource is required. " + std::string(kAvailable));

  if (resource == "http") return http_resource(*client_, input, stop);
  if (resource == "search") {
    // Built for each call and passed by reference, so it has to live until search returns. Without
    // a pool it finds no keys, which leaves the keyless page.
    const DbSearchKeys keys(db_);
    return search(*client_, keys, search_endpoints_, input, stop);
  }
  // The manager pointer is null until with_browser has been called; the member keeps shared
  // ownership while the raw pointer is in use.
  if (resource == "browser") return browser_resource(browser_.get(), browser_waits_, input);
  if (resource == "devtools") return devtools_resource(browser_.get(), input);
  // Only a resource named in the input can get here, such as "ftp", since the table yields just
  // the four handled above.
  return ToolResult::error("Resource " + common::double_quoted(resource) + " not available. " +
                           std::string(kAvailable));
}

}  // namespace vexo::tools::web_tool

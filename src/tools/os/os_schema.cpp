/*
 * Builds the JSON schema that describes the os tool's input as one flat object shared by all
 * resources. Properties with just a type and a description come from a constant table, while the
 * resource list and the mail recipients are put together by hand because they need an enum or an
 * array shape. The schema does not say which parameter belongs to which action.
 */
#include "tools/os/os_schema.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "tools/os/os_tool.hpp"

namespace vexo::tools::os {
namespace {

// One row of the property table. The views point at string literals, which live as long as the
// program, so the table owns no text.
struct SchemaProperty {
  std::string_view name;
  std::string_view type;
  std::string_view description;
};

// Every plain property; "resource", "to" and "cc" have shapes of their own and are added apart.
constexpr std::array<SchemaProperty, 61> kSchemaPlain = {{
    {"action", "string", "Action to perform on the resource"},
    {"path", "string", "File or directory path"},
    {"content", "string", "File content to write"},
    {"pattern", "string", "Glob or grep pattern"},
    {"old_string", "string", "String to find (for edit)"},
    {"new_string", "string", "Replacement string (for edit)"},
    {"replace_all", "boolean", "Replace all occurrences"},
    {"offset", "integer", "Line offset for reading"},
    {"limit", "integer", "Max lines/results to return"},
    {"append", "boolean", "Append to file"},
    {"regex", "string", "Regular expression (for grep)"},
    {"case_insensitive", "boolean", "Case-insensitive search"},
    {"glob", "string", "File filter pattern for grep"},
    {"command", "string", "Shell command to execute"},
    {"timeout", "integer", "Command timeout in seconds"},
    {"session_id", "string", "Background session ID"},
    {"pid", "integer", "Process ID"},
    {"signal", "string", "Signal: SIGTERM, SIGKILL, SIGINT"},
    {"background", "boolean", "Run command in background"},
    {"app", "string", "Application name"},
    {"title", "string", "Window or notification title"},
    {"message", "string", "Notification message"},
    {"text", "string", "Text to type/write/speak"},
    {"key", "string", "Key to press"},
    {"keys", "string", "Key combination for hotkey"},
    {"x", "integer", "X coordinate"},
    {"y", "integer", "Y coordinate"},
    {"x2", "integer", "End X coordinate (drag)"},
    {"y2", "integer", "End Y coordinate (drag)"},
    {"dx", "integer", "Scroll delta X"},
    {"dy", "integer", "Scroll delta Y"},
    {"width", "integer", "Width for resize/move"},
    {"height", "integer", "Height for resize/move"},
    {"region", "string", "Screenshot region: 'x,y,w,h'"},
    {"name", "string", "Name for shortcut/menu/contact/reminder"},
    {"value", "string", "Value to set"},
    {"role", "string", "UI element role filter"},
    {"label", "string", "UI element label"},
    {"index", "integer", "Index for space/menu"},
    {"voice", "string", "TTS voice name"},
    {"rate", "integer", "TTS speaking rate"},
    {"service", "string", "Keychain service name"},
    {"account", "string", "Keychain account"},
    {"password", "string", "Password to store"},
    {"query", "string", "Search query"},
    {"dir", "string", "Directory to search within"},
    {"email", "string", "Email address"},
    {"subject", "string", "Email subject"},
    {"body", "string", "Email/event body"},
    {"mailbox", "string", "Mailbox name (e.g. 'INBOX', 'Sent')"},
    {"calendar", "string", "Calendar name"},
    {"date", "string", "Start date (e.g. '2025-03-15 10:00', 'tomorrow')"},
    {"end_date", "string", "End date (defaults to start + 1 hour)"},
    {"location", "string", "Event location"},
    {"days", "integer", "Number of days to look ahead (default: 7)"},
    {"list", "string", "Reminder list name"},
    {"due_date", "string", "Due date (e.g. '2025-03-15', 'tomorrow', 'in 3 days')"},
    {"priority", "integer", "Priority: 1-3=high, 4-6=medium, 7-9=low"},
    {"phone", "string", "Contact phone number"},
    {"company", "string", "Contact company/organization"},
    {"notes", "string", "Notes or description"},
}};

}  // namespace

nlohmann::json os_schema() {
  using Json = nlohmann::json;
  Json properties = Json::object();
  Json names = Json::array();
  // The allowed values are taken from kOsResources, so a resource added there shows up in the
  // schema without a change here.
  for (const std::string_view name : kOsResources) names.push_back(name);
  properties["resource"] = {{"type", "string"}, {"enum", names}, {"description", "OS resource"}};
  // The table's size is written out in its type. A row added without raising it does not compile,
  // but a size set too high leaves blank rows, which this loop would turn into a property with an
  // empty name. Properties are stored by name, so a second row with the same name would replace
  // the first without notice.
  for (const SchemaProperty& property : kSchemaPlain) {
    properties[std::string(property.name)] = {{"type", property.type}, {"description", property.description}};
  }
  // Either a single string or a list of strings is accepted. The double braces matter: {{"type",
  // "string"}} becomes an object with one key, while {"type", "string"} would become an array of
  // two strings.
  properties["to"] = {
      {"oneOf", Json::array({{{"type", "string"}}, {{"type", "array"}, {"items", {{"type", "string"}}}}})},
      {"description", "Email recipient(s)"}};
  // Unlike "to", this takes a list only, even for a single recipient.
  properties["cc"] = {{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "CC recipient(s)"}};
  // Only "action" is required by the schema; "resource" may be left out as far as it is concerned.
  // What a given action needs beyond that is checked when it is handled, as the keychain actions
  // do for "service". The properties are moved out here, so anything to be added to them has to
  // come before this line.
  return {{"type", "object"}, {"properties", std::move(properties)}, {"required", Json::array({"action"})}};
}

}  // namespace vexo::tools::os

/*
 * Takes a desktop request, picks the handler of its resource and runs it under the desktop lock.
 * handle acquires the lock before it reads the resource name, then passes the input, action,
 * runner and stop token to the handler as one DesktopCall. Handlers that need a script build a
 * request and come back through run_desktop, which gives it to run_command. A separate table of
 * key names serves both the SendKeys and the X keysym lookups.
 */
#include "tools/os/desktop_tool.hpp"

#include <array>
#include <utility>

#include "common/text.hpp"
#include "tools/os/command_result.hpp"
#include "tools/os/desktop_resources.hpp"
#include "tools/os/params.hpp"

namespace vexo::tools::os::desktop_tool {
namespace {

using Handler = ToolResult (*)(const DesktopCall&);

// Names are compared exactly, case included. A new resource needs its entry here, a larger array
// size and its name in the error text of handle, which is written by hand.
constexpr std::array<std::pair<std::string_view, Handler>, 12> kDesktopResources = {{
    {"window", window},
    {"input", input},
    {"clipboard", clipboard},
    {"ui", ui},
    {"menu", menu},
    {"dialog", dialog},
    {"notification", notification},
    {"capture", capture},
    {"space", space},
    {"shortcut", shortcut},
    {"tts", tts},
    {"dock", dock},
}};

// Names in this table must be lower case, since key_entry lowers the key before comparing and
// would never match another spelling.
struct KeyName {
  std::string_view name;
  std::string_view sendkeys;
  std::string_view keysym;
};

// The named keys, in SendKeys and as X keysyms. "delete" is Backspace in both, as the system has it.
constexpr std::array<KeyName, 23> kKeyNames = {{
    {"up", "{UP}", "Up"},
    {"down", "{DOWN}", "Down"},
    {"left", "{LEFT}", "Left"},
    {"right", "{RIGHT}", "Right"},
    {"f1", "{F1}", "F1"},
    {"f2", "{F2}", "F2"},
    {"f3", "{F3}", "F3"},
    {"f4", "{F4}", "F4"},
    {"f5", "{F5}", "F5"},
    {"tab", "{TAB}", "Tab"},
    {"esc", "{ESC}", "Escape"},
    {"escape", "{ESC}", "Escape"},
    {"enter", "{ENTER}", "Return"},
    {"return", "{ENTER}", "Return"},
    {"space", " ", "space"},
    {"backspace", "{BACKSPACE}", "BackSpace"},
    {"delete", "{BACKSPACE}", "BackSpace"},
    {"del", "{DELETE}", "Delete"},
    {"insert", "{INSERT}", "Insert"},
    {"home", "{HOME}", "Home"},
    {"end", "{END}", "End"},
    {"pageup", "{PGUP}", "Prior"},
    {"pagedown", "{PGDN}", "Next"},
}};

const KeyName* key_entry(std::string_view key) {
  const std::string lower = common::text::to_lower(key);
  for (const auto& entry : kKeyNames) {
    if (entry.name == lower) return &entry;
  }
  return nullptr;
}

}  // namespace

ToolResult run_desktop(const DesktopCall& call, const platform::ScriptRequest& request) {
  return run_command(call.runner, request, call.stop);
}

ToolResult handle(const DesktopTool& desktop, const nlohmann::json& input, const platform::ScriptRunner& runner,
                  std::stop_token stop) {
  // The permit stays in this local until return, so the handler's whole run is covered by it.
  const auto held = desktop.lock().acquire(stop);
  if (!held) return ToolResult::error("Desktop action cancelled");
  const std::string resource = text_param(input, "resource");
  for (const auto& [name, handler] : kDesktopResources) {
    // DesktopCall refers to input and runner without copying them; it is valid here because the
    // handler finishes before handle returns.
    if (name == resource) return handler(DesktopCall{input, text_param(input, "action"), runner, stop});
  }
  return ToolResult::error("Unknown resource '" + resource +
                           "'. Use: window, input, clipboard, notification, capture, ui, menu, dialog, space, "
                           "shortcut, tts, dock");
}

std::string sendkeys_name(std::string_view key) {
  const auto* entry = key_entry(key);
  // Only the lookup ignores case: "ENTER" gives "{ENTER}", but an unlisted key such as "A" comes
  // back with its case kept.
  return entry ? std::string(entry->sendkeys) : std::string(key);
}

std::string x11_keysym(std::string_view key) {
  const auto* entry = key_entry(key);
  return entry ? std::string(entry->keysym) : std::string(key);
}

}  // namespace vexo::tools::os::desktop_tool

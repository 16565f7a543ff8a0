#pragma once
// The X11 window and desktop lists as wmctrl prints them ("wmctrl -lp", "wmctrl -d"), and the process
// behind a window. The output comes from another program, so the readers accept anything and skip lines
// they do not understand.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/script_runner.hpp"

namespace vexo::tools::os {

// One line of "wmctrl -lp": "0x01e00003  0 4242   host Title with spaces".
struct WindowEntry {
  std::string id;        // "0x01e00003", as wmctrl's -i option takes it
  std::int64_t pid = 0;  // 0 when the window names no process
  std::string title;     // may be empty
  bool operator==(const WindowEntry&) const = default;
};

// One line of "wmctrl -d": "1  * DG: 1920x1080  VP: 0,0 ...".
struct DesktopEntry {
  std::int64_t index = 0;
  bool current = false;
  bool operator==(const DesktopEntry&) const = default;
};

std::vector<WindowEntry> parse_wmctrl_windows(std::string_view output);
std::vector<DesktopEntry> parse_wmctrl_desktops(std::string_view output);

// The base name of /proc/<pid>/exe ("firefox-esr"); empty when it cannot be read.
std::string process_name(std::int64_t pid);
// Process names compared the way the system's process list compares them: ignoring letter case.
bool same_process_name(std::string_view a, std::string_view b);

// Runs "wmctrl -lp" and reads its windows; the failed run itself when wmctrl fails.
struct WindowListing {
  std::vector<WindowEntry> windows;
  std::optional<platform::ScriptOutcome> failure;
};
WindowListing list_windows(std::stop_token stop);

// The titled windows, one "process | title" line each (with " | pid" after it when asked).
platform::ScriptOutcome titled_windows(bool with_pid, std::stop_token stop);

// The first titled window whose title matches `pattern` (PCRE2, ignoring case); an error answer for an
// invalid pattern ("Invalid regex pattern: ...") or a failed listing.
struct WindowMatch {
  std::optional<WindowEntry> window;
  std::optional<platform::ScriptOutcome> failure;
};
WindowMatch find_window(std::string_view pattern, std::stop_token stop);

}  // namespace vexo::tools::os

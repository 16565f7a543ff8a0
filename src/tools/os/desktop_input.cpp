// The input resource: mouse and keyboard.
#include <algorithm>
#include <limits>

#include "common/text.hpp"
#include "tools/os/desktop_resources.hpp"
#include "tools/os/desktop_tool.hpp"
#include "tools/os/linux_forms.hpp"
#include "tools/os/params.hpp"

namespace vexo::tools::os::desktop_tool {
namespace {

// One X scroll notch is one click of button 4 (up) or 5 (down); a runaway amount is cut here.
constexpr std::int64_t kInputMaxNotches = 1000;

// Has to come before any [Mouse] call in the script. dwData is unsigned here, which suits the
// clicks and drags that pass 0; scroll declares its own class with a signed dwData because its
// amount can be negative.
constexpr std::string_view kInputMouseClass =
    "Add-Type @\"\nusing System; using System.Runtime.InteropServices;\npublic class Mouse {\n    "
    "[DllImport(\"user32.dll\")] public static extern bool SetCursorPos(int X, int Y);\n    "
    "[DllImport(\"user32.dll\")] public static extern void mouse_event(uint dwFlags, uint dx, uint dy, uint dwData, "
    "int dwExtraInfo);\n}\n\"@\n";

std::string input_sendkeys(const std::string& keys) {
  return "$wsh = New-Object -ComObject WScript.Shell; $wsh.SendKeys('" + ps_single(keys) + "')";
}

// Ends with a newline so that the next statement can be appended directly.
std::string input_cursor(std::int64_t x, std::int64_t y) {
  return "[Mouse]::SetCursorPos(" + std::to_string(x) + ", " + std::to_string(y) + ")\n";
}

// The modifiers and key of a hotkey text, split at "+", each part trimmed.
struct Hotkey {
  std::vector<std::string> modifiers;  // "alt", "ctrl", "shift" in the order given
  std::string key;
};

// The last part is the key and those before it are modifiers: "Ctrl + shift+s" gives ctrl, shift
// and key "s". Text without "+" is all key. The loop adds at least one part even for empty text,
// so taking the last one is always valid.
Hotkey input_hotkey(std::string_view keys) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = keys.find('+', start);
    // For the last part `plus` is npos and the length is far too large; substr cuts it to what
    // remains.
    parts.emplace_back(common::text::trim(keys.substr(start, plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  Hotkey hotkey;
  hotkey.key = parts.back();
  parts.pop_back();
  for (const auto& part : parts) {
    // Names are compared case-blind and synonyms fold into one spelling, so "Option" becomes
    // "alt". A part that matches none of these adds no modifier.
    const std::string lower = common::text::to_lower(part);
    if (lower == "alt" || lower == "option") hotkey.modifiers.push_back("alt");
    if (lower == "ctrl" || lower == "control") hotkey.modifiers.push_back("ctrl");
    if (lower == "shift") hotkey.modifiers.push_back("shift");
  }
  return hotkey;
}

// Uses the SendKeys prefixes, % for Alt, ^ for Ctrl and + for Shift, in the order given: ctrl,
// shift and "s" become "^+s".
std::string hotkey_sendkeys(const Hotkey& hotkey) {
  std::string keys;
  for (const auto& modifier : hotkey.modifiers) {
    keys += modifier == "alt" ? "%" : modifier == "ctrl" ? "^" : "+";
  }
  return keys + hotkey.key;
}

// The xdotool chord ("ctrl+shift+s"); empty when there is nothing to press.
std::string hotkey_chord(const Hotkey& hotkey) {
  std::string chord;
  for (const auto& modifier : hotkey.modifiers) chord += (chord.empty() ? "" : "+") + modifier;
  // Only the key needs translating to an X name; the modifiers are already spelled as xdotool
  // expects. Without a key the modifiers alone form the chord, so "ctrl+shift+" gives
  // "ctrl+shift".
  if (!hotkey.key.empty()) chord += (chord.empty() ? "" : "+") + x11_keysym(hotkey.key);
  return chord;
}

std::vector<std::string> input_xdotool(std::initializer_list<std::string> args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args);
  return argv;
}

platform::ScriptRequest input_request(std::string script, std::string feature) {
  auto request = powershell_request(std::move(script));
  request.feature = std::move(feature);
  return request;
}

// An xdotool run with its text on standard input.
void offer_xdotool_stdin(platform::ScriptRequest& request, std::vector<std::string> argv, std::string data) {
  offer_in_process(request, true, {"xdotool"}, [argv = std::move(argv), data = std::move(data)](std::stop_token stop) {
    return run_program(argv, {data, false}, stop);
  });
}

// Answers with success and starts no program, for a scroll of zero or a hotkey that leaves no
// chord. It names xdotool as the other input forms do, so these calls have the same requirement.
void offer_nothing_to_do(platform::ScriptRequest& request) {
  offer_in_process(request, true, {"xdotool"}, [](std::stop_token) { return done_step(""); });
}

}  // namespace

// Each branch builds the PowerShell script and the matching xdotool arguments from the same
// parameters and then returns through run_desktop. Missing coordinates count as 0, so a click
// without x and y lands at the origin of the screen.
ToolResult input(const DesktopCall& call) {
  const std::string& action = call.action;
  const auto& in = call.input;
  const std::int64_t x = int_param(in, "x", 0);
  const std::int64_t y = int_param(in, "y", 0);
  const std::string xs = std::to_string(x);
  const std::string ys = std::to_string(y);

  if (action == "click" || action == "double_click" || action == "right_click") {
    std::string script = std::string(kInputMouseClass) + input_cursor(x, y);
    std::vector<std::string> argv;
    if (action == "click") {
      // The pair is a press and a release of the left button; the cursor was already placed by the
      // line in front.
      script += "[Mouse]::mouse_event(0x0002, 0, 0, 0, 0)\n[Mouse]::mouse_event(0x0004, 0, 0, 0, 0)";
      argv = input_xdotool({"mousemove", xs, ys, "click", "1"});
    } else if (action == "double_click") {
      script +=
          "[Mouse]::mouse_event(0x0002, 0, 0, 0, 0); [Mouse]::mouse_event(0x0004, 0, 0, 0, 0)\nStart-Sleep "
          "-Milliseconds 50\n[Mouse]::mouse_event(0x0002, 0, 0, 0, 0); [Mouse]::mouse_event(0x0004, 0, 0, 0, 0)";
      // The 50 ms between the clicks matches the Start-Sleep in the script.
      argv = input_xdotool({"mousemove", xs, ys, "click", "--repeat", "2", "--delay", "50", "1"});
    } else {
      // The same press and release for the right button, which is button 3 in X.
      script += "[Mouse]::mouse_event(0x0008, 0, 0, 0, 0)\n[Mouse]::mouse_event(0x0010, 0, 0, 0, 0)";
      argv = input_xdotool({"mousemove", xs, ys, "click", "3"});
    }
    auto request = input_request(std::move(script), "Mouse input");
    offer_x11_command(request, std::move(argv));
    return run_desktop(call, request);
  }
  if (action == "drag") {
    const std::string x2 = std::to_string(int_param(in, "x2", 0));
    const std::string y2 = std::to_string(int_param(in, "y2", 0));
    auto request =
        input_request(std::string(kInputMouseClass) + input_cursor(x, y) +
                          "[Mouse]::mouse_event(0x0002, 0, 0, 0, 0)\nStart-Sleep -Milliseconds 50\n"
                          "[Mouse]::SetCursorPos(" +
                          x2 + ", " + y2 + ")\nStart-Sleep -Milliseconds 50\n[Mouse]::mouse_event(0x0004, 0, 0, 0, 0)",
                      "Mouse input");
    // One xdotool call runs the whole chain, so the button stays down from mousedown to mouseup.
    // The pauses of 0.05 s equal the script's 50 ms, giving the program under the pointer time to
    // notice the press before the move and the move before the release.
    offer_x11_command(request, input_xdotool({"mousemove", xs, ys, "mousedown", "1", "sleep", "0.05", "mousemove", x2,
                                              y2, "sleep", "0.05", "mouseup", "1"}));
    return run_desktop(call, request);
  }
  if (action == "move") {
    // The cursor line is the last of this script, so its trailing newline is cut off: x = 10 and y
    // = 20 end it with "[Mouse]::SetCursorPos(10, 20)".
    auto request = input_request(
        "Add-Type @\"\nusing System; using System.Runtime.InteropServices;\npublic class Mouse { "
        "[DllImport(\"user32.dll\")] public static extern bool SetCursorPos(int X, int Y); }\n\"@\n" +
            input_cursor(x, y).substr(0, input_cursor(x, y).size() - 1),
        "Mouse input");
    offer_x11_command(request, input_xdotool({"mousemove", xs, ys}));
    return run_desktop(call, request);
  }
  if (action == "scroll") {
    // dy counts notches of 120; an amount beyond the script's 32-bit parameter is cut to its range.
    const std::int64_t dy = int_param(in, "dy", 0);
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
    // The limits are divided rather than dy multiplied, so the test itself cannot overflow.
    // 2147483647 / 120 is 17895697: that dy still gives 2147483640, while 17895698 is cut to the
    // maximum. An ordinary dy of -3 becomes -360.
    const std::int64_t amount = dy > kMax / 120 ? kMax : dy < kMin / 120 ? kMin : dy * 120;
    auto request = input_request(
        "Add-Type @\"\nusing System; using System.Runtime.InteropServices;\npublic class Mouse { "
        "[DllImport(\"user32.dll\")] public static extern void mouse_event(uint dwFlags, uint dx, uint dy, int "
        "dwData, int dwExtraInfo); }\n\"@\n[Mouse]::mouse_event(0x0800, 0, 0, " +
            std::to_string(amount) + ", 0)",
        "Mouse input");
    // X has no negative count, so the sign goes into the button and only the size is kept: -5
    // becomes 5 clicks of button 5, and 5000 becomes 1000 of button 4. The lower bound is tested
    // before negating, because the smallest 64-bit value has no positive counterpart.
    const std::int64_t clicks =
        dy < 0 ? (dy < -kInputMaxNotches ? kInputMaxNotches : -dy) : std::min(dy, kInputMaxNotches);
    if (clicks == 0) {
      offer_nothing_to_do(request);
    } else {
      // Without "--delay 0" xdotool waits 100 ms after every notch while the call holds the desktop.
      offer_x11_command(
          request, input_xdotool({"click", "--repeat", std::to_string(clicks), "--delay", "0", dy > 0 ? "4" : "5"}));
    }
    return run_desktop(call, request);
  }
  if (action == "type") {
    const std::string text = text_param(in, "text");
    if (text.empty()) return ToolResult::error("'text' parameter required for type");
    auto request = input_request(input_sendkeys(text), "Keyboard input");
    // "--file -" makes xdotool read the text from standard input, so text that starts with a dash
    // is not taken for an option and its length is not bound by the argument limit.
    offer_xdotool_stdin(request, {"xdotool", "type", "--file", "-"}, text);
    return run_desktop(call, request);
  }
  if (action == "press") {
    const std::string key = text_param(in, "key");
    if (key.empty()) return ToolResult::error("'key' parameter required for press");
    // The same key name is translated twice, once into SendKeys notation and once into an X key
    // name.
    auto request = input_request(input_sendkeys(sendkeys_name(key)), "Keyboard input");
    // "--" ends the options, so a key that starts with a dash is still read as a key.
    offer_x11_command(request, {"xdotool", "key", "--", x11_keysym(key)});
    return run_desktop(call, request);
  }
  if (action == "hotkey") {
    const std::string keys = text_param(in, "keys");
    if (keys.empty()) return ToolResult::error("'keys' parameter required for hotkey (e.g. 'command+shift+s')");
    const Hotkey hotkey = input_hotkey(keys);
    auto request = input_request(input_sendkeys(hotkey_sendkeys(hotkey)), "Keyboard input");
    const std::string chord = hotkey_chord(hotkey);
    // Reached by text such as "+", which splits into two empty parts and so gives neither a
    // modifier nor a key.
    if (chord.empty()) {
      offer_nothing_to_do(request);
    } else {
      offer_x11_command(request, {"xdotool", "key", "--", chord});
    }
    return run_desktop(call, request);
  }
  if (action == "paste") {
    auto request = input_request("$wsh = New-Object -ComObject WScript.Shell; $wsh.SendKeys('^v')", "Keyboard input");
    offer_x11_command(request, {"xdotool", "key", "ctrl+v"});
    return run_desktop(call, request);
  }
  return ToolResult::error("Unknown input action '" + action +
                           "'. Use: click, double_click, right_click, type, press, hotkey, move, scroll, drag, paste");
}

}  // namespace vexo::tools::os::desktop_tool

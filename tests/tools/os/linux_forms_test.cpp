// The Linux forms of the os tool's resources, run by the real runner against stub programs on a temporary
// PATH: each stub records its arguments and input and answers what the test scripted for it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "notify/notify.hpp"
#include "platform/process.hpp"
#include "platform/script_runner.hpp"
#include "support/fake_notifier.hpp"
#include "support/temp_dir.hpp"
#include "tools/os/app_tool.hpp"
#include "tools/os/desktop_tool.hpp"
#include "tools/os/music_tool.hpp"
#include "tools/os/os_tool.hpp"
#include "tools/os/settings_tool.hpp"
#include "tools/os/tool_result_print.hpp"

namespace vexo::tools::os {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// The stub finds its directory and name from $0 and logs a call as its name with each argument in
// brackets: "wmctrl -lp" becomes "wmctrl [-lp]". An answer file for the first argument, such as
// "out.wmctrl.-lp", wins over the general "out.wmctrl"; with neither, it prints nothing. It calls
// /bin/cat by full path because PATH holds only the stubs. Reading input to its end means that a
// caller who leaves the pipe open would hang, and each call overwrites the input recorded by the
// previous one.
constexpr const char* kStubScript = R"sh(#!/bin/sh
dir=${0%/*}
name=${0##*/}
{ printf '%s' "$name"; for a in "$@"; do printf ' [%s]' "$a"; done; printf '\n'; } >> "$dir/calls.log"
/bin/cat > "$dir/stdin.$name"
if [ -f "$dir/out.$name.$1" ]; then /bin/cat "$dir/out.$name.$1"; elif [ -f "$dir/out.$name" ]; then /bin/cat "$dir/out.$name"; fi
if [ -f "$dir/err.$name" ]; then /bin/cat "$dir/err.$name" >&2; fi
if [ -f "$dir/code.$name" ]; then exit "$(/bin/cat "$dir/code.$name")"; fi
exit 0
)sh";

// Puts one stub script under many program names, makes that directory the whole PATH, and lets
// tests script the answers and read back the calls. The tools under test and the runner are the
// real ones, so what gets checked is the exact argument list, the text on standard input and the
// result built from the output.
class LinuxFormsTest : public ::testing::Test {
 protected:
  // The members are ready before this body runs, so the directory exists. "setsid" is a stub too,
  // which keeps launched programs from really starting; "hello" plays an ordinary command of the
  // user.
  LinuxFormsTest() {
    for (const char* program : {"wmctrl", "xdotool", "xclip", "zenity", "espeak-ng", "setsid", "xdg-open", "pactl",
                                "brightnessctl", "nmcli", "gsettings", "systemctl", "loginctl", "playerctl", "hello"}) {
      stub(program);
    }
  }

  void stub(const std::string& program) {
    const auto path = bin_.write(program, kStubScript);
    // The written script needs the execute permission before it can be started or found as a
    // command.
    fs::permissions(path, fs::perms::owner_all);
  }
  // What the stub answers: for every call, or only when its first argument is `first_arg`.
  void answer(const std::string& program, const std::string& out, const std::string& first_arg = "") {
    // An empty first argument writes "out.wmctrl" and "-lp" writes "out.wmctrl.-lp". Answers stay
    // in place until they are overwritten; clearing the call log does not remove them.
    bin_.write("out." + program + (first_arg.empty() ? "" : "." + first_arg), out);
  }
  // Applies to each later call of the program, whatever its arguments. A code of 0 with empty text
  // takes the failure back.
  void fail(const std::string& program, int code, const std::string& err) {
    bin_.write("code." + program, std::to_string(code));
    bin_.write("err." + program, err);
  }
  // Gives one line per call in the order made. If no stub has run, the log does not exist, the
  // stream fails to open and the list is empty, which is how tests show that nothing was started.
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::ifstream in(bin_.path() / "calls.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Removing a log that does not exist is no error, so this can be called before the first stub
  // has run.
  void forget_calls() const { fs::remove(bin_.path() / "calls.log"); }
  std::string stdin_of(const std::string& program) const { return bin_.read("stdin." + program); }
  std::string dir() const { return bin_.path().string(); }

  ToolResult desktop(const Json& input) { return desktop_tool::handle(desktop_, input, *runner_, {}); }
  // Takes a copy because it adds the resource that the cases leave out; the input then goes
  // through settings_input before it reaches the handler.
  ToolResult settings(Json input) {
    input["resource"] = "settings";
    return settings_tool::handle(settings_input(input), *runner_, {});
  }

  test::TempDir bin_;
  // Reads the path of bin_, so it must be declared after it. With no other directory in PATH, a
  // program without a stub counts as not installed.
  test::EnvGuard path_{"PATH", bin_.path().string()};
  // The X11 forms need a display to be named, but the stubs never connect to it. The Wayland
  // variable is cleared below because its presence turns such forms off, whatever session the
  // tests run in.
  test::EnvGuard display_{"DISPLAY", ":77"};
  test::EnvGuard wayland_{"WAYLAND_DISPLAY", std::nullopt};
  desktop_tool::DesktopTool desktop_;
  std::shared_ptr<const platform::ScriptRunner> runner_ = platform::system_script_runner();
  // The tests use their own process as the owner of the listed window, since the tools look up a
  // real process name for the id that wmctrl reports.
  const std::string self_ = fs::read_symlink("/proc/self/exe").filename().string();
  const std::string pid_ = std::to_string(getpid());
};

// The calls are the complete list in order, so an extra, missing or swapped call fails the case.
// An empty list means that no program may be started.
struct FormCase {
  Json input;
  std::vector<std::string> calls;
  ToolResult result;
};

TEST_F(LinuxFormsTest, WindowsAreFoundByTitleThenActedOnById) {
  // The second window has process id 0 and no title. It is missing from the expected list, so such
  // entries are left out.
  answer("wmctrl", "0x00a00003  0 " + pid_ + "   host Test Window\n0x00a00009 -1 0      host \n", "-lp");
  answer("wmctrl", "", "-i");
  const std::string list = "wmctrl [-lp]";
  // The app is a regex matched without regard to case: "test w", "^Test" and "Window$" all find
  // "Test Window". Actions then use the window id, not the title. The resize case gives no
  // position and moves the window to 0 0 first. The broken regex is refused before the windows are
  // listed, hence no calls. An unknown window is an error when closing, while the menu listing
  // answers an unknown app with an ordinary result.
  const std::vector<FormCase> cases = {
      {{{"resource", "window"}, {"action", "list"}}, {list}, ToolResult::ok(self_ + " | Test Window | " + pid_)},
      {{{"resource", "window"}, {"action", "focus"}, {"app", "test w"}},
       {list, "wmctrl [-i] [-a] [0x00a00003]"},
       ToolResult::ok("OK")},
      {{{"resource", "window"}, {"action", "minimize"}, {"app", "^Test"}},
       {list, "xdotool [windowminimize] [0x00a00003]"},
       ToolResult::ok("OK")},
      {{{"resource", "window"}, {"action", "maximize"}, {"app", "Window$"}},
       {list, "wmctrl [-i] [-r] [0x00a00003] [-b] [add,maximized_vert,maximized_horz]"},
       ToolResult::ok("OK")},
      {{{"resource", "window"}, {"action", "resize"}, {"app", "Test"}, {"width", 300}, {"height", 200}},
       {list, "xdotool [windowmove] [0x00a00003] [0] [0] [windowsize] [0x00a00003] [300] [200]"},
       ToolResult::ok("OK")},
      {{{"resource", "window"}, {"action", "move"}, {"app", "Test"}, {"x", 5}, {"y", -6}},
       {list, "xdotool [windowmove] [0x00a00003] [5] [-6]"},
       ToolResult::ok("OK")},
      {{{"resource", "window"}, {"action", "close"}, {"app", "Test"}},
       {list, "wmctrl [-i] [-c] [0x00a00003]"},
       ToolResult::ok("OK")},
      {{{"resource", "window"}, {"action", "close"}, {"app", "Nothing"}},
       {list},
       ToolResult::error("Window 'Nothing' not found")},
      {{{"resource", "window"}, {"action", "focus"}, {"app", "(["}},
       {},
       ToolResult::error("Invalid regex pattern: missing terminating ] for character class at offset 2")},
      {{{"resource", "ui"}, {"action", "list_apps"}}, {list}, ToolResult::ok(self_ + " | Test Window")},
      {{{"resource", "menu"}, {"action", "list"}, {"app", "test"}},
       {list},
       ToolResult::ok("Menu bar found for " + self_)},
      {{{"resource", "menu"}, {"action", "list"}, {"app", "zzz"}}, {list}, ToolResult::ok("App 'zzz' not found")},
  };
  for (const auto& c : cases) {
    // Without this, the log would still hold the calls of the cases before and the exact
    // comparison would fail.
    forget_calls();
    EXPECT_EQ(desktop(c.input), c.result) << c.input;
    EXPECT_EQ(calls(), c.calls) << c.input;
  }
}

TEST_F(LinuxFormsTest, InputGoesToXdotoolWithTextOnItsInput) {
  // A missing position means 0 0, as in the right click. Scrolling up is button 4 and down is
  // button 5, with the count held at 1000: -50000 becomes 1000 clicks of button 5. A sideways
  // scroll starts nothing and still answers OK. Key names are translated ("Enter" to "Return",
  // "f4" to "F4") and "command" is dropped from a combination. The "--" keeps a key such as "-x"
  // from being read as an option.
  const std::vector<FormCase> cases = {
      {{{"resource", "input"}, {"action", "click"}, {"x", 1}, {"y", 2}},
       {"xdotool [mousemove] [1] [2] [click] [1]"},
       ToolResult::ok("OK")},
      {{{"resource", "input"}, {"action", "double_click"}, {"x", 1}, {"y", 2}},
       {"xdotool [mousemove] [1] [2] [click] [--repeat] [2] [--delay] [50] [1]"},
       ToolResult::ok("OK")},
      {{{"resource", "input"}, {"action", "right_click"}},
       {"xdotool [mousemove] [0] [0] [click] [3]"},
       ToolResult::ok("OK")},
      {{{"resource", "input"}, {"action", "move"}, {"x", 7}, {"y", 8}},
       {"xdotool [mousemove] [7] [8]"},
       ToolResult::ok("OK")},
      {{{"resource", "input"}, {"action", "drag"}, {"x", 1}, {"y", 2}, {"x2", 3}, {"y2", 4}},
       {"xdotool [mousemove] [1] [2] [mousedown] [1] [sleep] [0.05] [mousemove] [3] [4] [sleep] [0.05] [mouseup] [1]"},
       ToolResult::ok("OK")},
      {{{"resource", "input"}, {"action", "scroll"}, {"dy", 3}},
       {"xdotool [click] [--repeat] [3] [--delay] [0] [4]"},
       ToolResult::ok("OK")},
      {{{"resource", "input"}, {"action", "scroll"}, {"dy", -50000}},
       {"xdotool [click] [--repeat] [1000] [--delay] [0] [5]"},
       ToolResult::ok("OK")},
      {{{"resource", "input"}, {"action", "scroll"}, {"dx", 4}}, {}, ToolResult::ok("OK")},
      {{{"resource", "input"}, {"action", "press"}, {"key", "Enter"}},
       {"xdotool [key] [--] [Return]"},
       ToolResult::ok("OK")},
      {{{"resource", "input"}, {"action", "press"}, {"key", "-x"}}, {"xdotool [key] [--] [-x]"}, ToolResult::ok("OK")},
      {{{"resource", "input"}, {"action", "hotkey"}, {"keys", "ctrl+shift+s"}},
       {"xdotool [key] [--] [ctrl+shift+s]"},
       ToolResult::ok("OK")},
      {{{"resource", "input"}, {"action", "hotkey"}, {"keys", "command+alt+f4"}},
       {"xdotool [key] [--] [alt+F4]"},
       ToolResult::ok("OK")},
      {{{"resource", "input"}, {"action", "paste"}}, {"xdotool [key] [ctrl+v]"}, ToolResult::ok("OK")},
      {{{"resource", "dialog"}, {"action", "dismiss"}}, {"xdotool [key] [Escape]"}, ToolResult::ok("OK")},
  };
  for (const auto& c : cases) {
    forget_calls();
    EXPECT_EQ(desktop(c.input), c.result) << c.input;
    EXPECT_EQ(calls(), c.calls) << c.input;
  }
  forget_calls();
  // Full of shell syntax and quotes of several kinds. It must arrive unchanged on standard input,
  // and the logged call must show only "--file -", so the text never becomes part of a command
  // line.
  const std::string text = "it's $(rm -rf /) `x` \"\u201E\u2019";
  EXPECT_EQ(desktop({{"resource", "input"}, {"action", "type"}, {"text", text}}), ToolResult::ok("OK"));
  EXPECT_EQ(calls(), std::vector<std::string>{"xdotool [type] [--file] [-]"});
  EXPECT_EQ(stdin_of("xdotool"), text);
}

TEST_F(LinuxFormsTest, ClipboardNotificationsSpeechAndShortcuts) {
  test::TempDir tmp;
  // The output ends in a newline that the answer must not have. This answer also applies to the
  // write and clear calls, whose result is still "OK", so their output is not passed on.
  answer("xclip", "héllo ✓\n");
  EXPECT_EQ(desktop({{"resource", "clipboard"}, {"action", "read"}}), ToolResult::ok("héllo ✓"));
  EXPECT_EQ(desktop({{"resource", "clipboard"}, {"action", "write"}, {"text", "añ 'q'"}}), ToolResult::ok("OK"));
  EXPECT_EQ(stdin_of("xclip"), "añ 'q'");
  EXPECT_EQ(desktop({{"resource", "clipboard"}, {"action", "clear"}}), ToolResult::ok("OK"));
  // The stub rewrites its input record on each call, so an empty record shows that clearing writes
  // an empty text and does not merely leave the old one.
  EXPECT_EQ(stdin_of("xclip"), "");
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"xclip [-selection] [clipboard] [-o]", "xclip [-selection] [clipboard] [-i]",
                                      "xclip [-selection] [clipboard] [-i]"}));
  forget_calls();

  // The message starts with a dash but is joined to "--text=" as one argument, so zenity cannot
  // take it for an option.
  EXPECT_EQ(desktop({{"resource", "notification"}, {"action", "alert"}, {"title", "Build"}, {"message", "-x 'y'"}}),
            ToolResult::ok("OK"));
  EXPECT_EQ(desktop({{"resource", "tts"}, {"action", "speak"}, {"text", "hi there"}, {"voice", "en"}, {"rate", 150}}),
            ToolResult::ok("OK"));
  EXPECT_EQ(stdin_of("espeak-ng"), "hi there");
  // The rate is converted, not passed on: 150 above becomes "-s 300" and 29 here becomes "-s 175".
  // With no voice given, "-v" is left out.
  EXPECT_EQ(desktop({{"resource", "tts"}, {"action", "speak"}, {"text", "x"}, {"rate", 29}}), ToolResult::ok("OK"));
  answer("hello", "hello ran");
  EXPECT_EQ(desktop({{"resource", "shortcut"}, {"action", "run"}, {"name", "hello"}}), ToolResult::ok("hello ran"));
  // The lookup fails before anything is started, so this leaves no entry in the calls compared
  // below.
  EXPECT_EQ(desktop({{"resource", "shortcut"}, {"action", "run"}, {"name", "missing"}}),
            ToolResult::error("Command not found: missing"));
  EXPECT_EQ(calls(), (std::vector<std::string>{"zenity [--info] [--no-markup] [--title=Build] [--text=-x 'y']",
                                               "espeak-ng [--stdin] [-v] [en] [-s] [300]",
                                               "espeak-ng [--stdin] [-s] [175]", "hello"}));
  const ToolResult shortcuts = desktop({{"resource", "shortcut"}, {"action", "list"}});
  // The listing covers the commands found on PATH, so each stub can appear with its full path; one
  // of them is enough to check the format.
  EXPECT_NE(shortcuts.content.find("wmctrl | " + dir() + "/wmctrl\n"), std::string::npos) << shortcuts.content;

  auto notifier = std::make_shared<test::FakeNotifier>();
  // Replaces the notifier for the whole process, so it has to be taken back before the test ends.
  notify::use_notifier(notifier);
  EXPECT_EQ(desktop({{"resource", "notification"}, {"action", "send"}, {"message", "a<b"}}), ToolResult::ok("OK"));
  notifier->fail_with("no daemon");
  EXPECT_EQ(desktop({{"resource", "notification"}, {"action", "send"}, {"message", "m"}}),
            ToolResult::error("no daemon"));
  // Done before the ASSERT below, which returns from the test on failure and would otherwise leave
  // the fake in place for later tests.
  notify::use_notifier(nullptr);
  // The failed notification is recorded too, hence two. The check must stop the test because the
  // next line reads the first entry.
  ASSERT_EQ(notifier->shown().size(), 2u);
  // With no title given, the application's name takes its place. The "<" of the message is escaped
  // because notification bodies may be read as markup, and "--" ends the options before the free
  // text.
  EXPECT_EQ(notifier->shown()[0].linux_argv,
            (std::vector<std::string>{"notify-send", "--app-name=Vexo", "--", "Vexo", "a&lt;b"}));
}

TEST_F(LinuxFormsTest, SpaceSwitchCountsFromTheCurrentDesktop) {
  // The "*" marks desktop 1 as the current one, out of 0 to 2. The answer is fixed, so it stays
  // current for the stub even after a switch.
  answer("wmctrl",
         "0  - DG: 800x600  VP: 0,0  WA: 0,0 800x600  one\n1  * DG: 800x600  VP: N/A  WA: 0,0 800x600  two\n"
         "2  - DG: 800x600  VP: N/A  WA: 0,0 800x600  three\n",
         "-d");
  // The index is an offset from the current desktop: 1 + 1 gives 2, the last one.
  EXPECT_EQ(desktop({{"resource", "space"}, {"action", "switch"}, {"index", 1}}), ToolResult::ok("OK"));
  // 1 + 2 gives 3, past the last desktop, so only the listing runs and no switch is attempted.
  EXPECT_EQ(desktop({{"resource", "space"}, {"action", "switch"}, {"index", 2}}),
            ToolResult::error("Space index out of range"));
  EXPECT_EQ(calls(), (std::vector<std::string>{"wmctrl [-d]", "wmctrl [-s] [2]", "wmctrl [-d]"}));
  const ToolResult listed = desktop({{"resource", "space"}, {"action", "list"}});
  EXPECT_TRUE(listed.content.starts_with("0  - DG")) << listed.content;
}

TEST_F(LinuxFormsTest, AppsAreProcessesOfThatNameWithTheirWindows) {
  answer("wmctrl", "0x00a00003  0 " + pid_ + "   host Test Window\n", "-lp");
  answer("wmctrl", "", "-i");
  // Given for any xdotool call, so minimizing prints it as well; the hide case still answers
  // "Hidden" and not this title.
  answer("xdotool", "Focused Title\n");
  const std::string list = "wmctrl [-lp]";
  // An upper-case copy of the program's name, to show that apps are found without regard to case.
  // The cast matters because std::toupper is undefined for negative char values.
  const std::string upper = [&] {
    std::string name = self_;
    for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
  }();
  // The app is this very test process, so quitting must only ask its windows to close; a real
  // signal would end the test run. An app with no process is answered before any window is listed.
  // A launched command is started by its full path, while an address goes to xdg-open, with "-w"
  // so that setsid waits for its exit status.
  const std::vector<FormCase> cases = {
      {{{"action", "list"}}, {list}, ToolResult::ok(self_ + " | Test Window")},
      {{{"action", "quit"}, {"app", upper}},
       {list, "wmctrl [-i] [-c] [0x00a00003]"},
       ToolResult::ok("Quit signal sent")},
      {{{"action", "quit"}, {"app", "no-such-program-here"}},
       {},
       ToolResult::ok("No process found with name: no-such-program-here")},
      {{{"action", "quit_all"}},
       {list, "wmctrl [-i] [-c] [0x00a00003]"},
       ToolResult::ok("All visible applications have been asked to quit")},
      {{{"action", "activate"}, {"app", self_}}, {list, "wmctrl [-i] [-a] [0x00a00003]"}, ToolResult::ok("Activated")},
      {{{"action", "hide"}, {"app", self_}}, {list, "xdotool [windowminimize] [0x00a00003]"}, ToolResult::ok("Hidden")},
      {{{"action", "frontmost"}}, {"xdotool [getactivewindow] [getwindowname]"}, ToolResult::ok("Focused Title")},
      {{{"action", "launch"}, {"app", "hello"}}, {"setsid [-f] [" + dir() + "/hello]"}, ToolResult::ok("OK")},
      {{{"action", "launch"}, {"app", "https://example.invalid/x"}},
       {"setsid [-f] [-w] [xdg-open] [https://example.invalid/x]"},
       ToolResult::ok("OK")},
  };
  for (const auto& c : cases) {
    forget_calls();
    EXPECT_EQ(app_tool::handle(c.input, *runner_, {}), c.result) << c.input;
    EXPECT_EQ(calls(), c.calls) << c.input;
  }
  // Other test programs of the same name may run meanwhile: info describes a program with a name of its own.
  const auto probe = bin_.path() / "vexo-info-probe";
  // The process takes its name from the copied file. That name has exactly 15 characters, the most
  // that Linux keeps in a process's short name, so it is not cut.
  fs::copy_file("/bin/sleep", probe);
  platform::process::Command command;
  command.program = probe.string();
  // Long enough for the child to stay alive while its details are read below.
  command.args = {"30"};
  auto child = platform::process::Process::spawn(command);
  ASSERT_TRUE(child.has_value());
  // Replaces the earlier window list, so the only window now belongs to the child and its title
  // can be told from the test's own.
  answer("wmctrl", "0x00a00007  0 " + std::to_string(child->pid()) + "   host Probe Window\n", "-lp");
  const ToolResult info = app_tool::handle({{"action", "info"}, {"app", "VEXO-info-probe"}}, *runner_, {});
  EXPECT_NE(info.content.find("Name            : vexo-info-probe\n"), std::string::npos) << info.content;
  EXPECT_NE(info.content.find("Id              : " + std::to_string(child->pid()) + "\n"), std::string::npos)
      << info.content;
  EXPECT_NE(info.content.find("MainWindowTitle : Probe Window\n"), std::string::npos) << info.content;
  // Only the start is checked, as the temporary directory may be reached by another path than the
  // one used here.
  EXPECT_NE(info.content.find("Path            : /"), std::string::npos) << info.content;
}

TEST_F(LinuxFormsTest, SettingsUseTheDesktopsOwnTools) {
  // Answers depend on the first argument alone, so reading the radio state and setting it both
  // print "enabled". That is why even the toggle that switches it off expects "enabled".
  answer("nmcli", "wifi:wlan0\nethernet:eth0\n", "-t");
  answer("nmcli", "enabled\n", "radio");
  answer("gsettings", "'default'\n", "get");
  // Values may be text or numbers, and brightness is held at 100: 250 becomes "100%". Reading the
  // brightness gives "OK" only because the stub prints nothing. The toggle reads the state first
  // and then sets the opposite, here "off". Asking for "on" while it is already enabled sets
  // nothing and just reads again. Dark mode is likewise read before it is set, and 'default'
  // counts as off.
  const std::vector<FormCase> cases = {
      {{{"action", "volume"}, {"value", "40"}},
       {"pactl [set-sink-volume] [@DEFAULT_SINK@] [40%]"},
       ToolResult::ok("OK")},
      {{{"action", "mute"}}, {"pactl [set-sink-mute] [@DEFAULT_SINK@] [1]"}, ToolResult::ok("OK")},
      {{{"action", "unmute"}}, {"pactl [set-sink-mute] [@DEFAULT_SINK@] [0]"}, ToolResult::ok("OK")},
      {{{"action", "brightness"}, {"value", 250}},
       {"brightnessctl [set] [100%]"},
       ToolResult::ok("Brightness set to 100%")},
      {{{"action", "brightness"}}, {"brightnessctl [-m]"}, ToolResult::ok("OK")},
      {{{"action", "wifi"}}, {"nmcli [radio] [wifi]"}, ToolResult::ok("enabled")},
      {{{"action", "wifi"}, {"value", "toggle"}},
       {"nmcli [-t] [-f] [TYPE,DEVICE] [device]", "nmcli [radio] [wifi]", "nmcli [radio] [wifi] [off]"},
       ToolResult::ok("enabled")},
      {{{"action", "wifi"}, {"value", "on"}},
       {"nmcli [-t] [-f] [TYPE,DEVICE] [device]", "nmcli [radio] [wifi]", "nmcli [radio] [wifi]"},
       ToolResult::ok("enabled")},
      {{{"action", "darkmode"}},
       {"gsettings [get] [org.gnome.desktop.interface] [color-scheme]"},
       ToolResult::ok("Dark mode: OFF")},
      {{{"action", "darkmode"}, {"value", "on"}},
       {"gsettings [get] [org.gnome.desktop.interface] [color-scheme]",
        "gsettings [set] [org.gnome.desktop.interface] [color-scheme] [prefer-dark]"},
       ToolResult::ok("Dark mode enabled")},
      {{{"action", "lock"}}, {"loginctl [lock-session]"}, ToolResult::ok("OK")},
      {{{"action", "sleep"}}, {"systemctl [suspend]"}, ToolResult::ok("OK")},
  };
  for (const auto& c : cases) {
    forget_calls();
    EXPECT_EQ(settings(c.input), c.result) << c.input;
    EXPECT_EQ(calls(), c.calls) << c.input;
  }
  // These values come from the machine that runs the test, so only the labels are checked.
  const ToolResult info = settings({{"action", "info"}});
  EXPECT_TRUE(info.content.starts_with("Hostname: ")) << info.content;
  EXPECT_NE(info.content.find("\nLinux: "), std::string::npos) << info.content;
  EXPECT_NE(info.content.find("\nUptime: "), std::string::npos) << info.content;
  // Some machines have a battery and some do not; neither may be an error.
  EXPECT_FALSE(settings({{"action", "battery"}}).is_error);
}

TEST_F(LinuxFormsTest, MusicStatusIsEmptyWithoutAPlayer) {
  // playerctl exits with 1 when nothing is playing, and the status must turn that into a plain OK
  // instead of an error.
  fail("playerctl", 1, "No players found\n");
  EXPECT_EQ(music_tool::handle({{"action", "status"}}, *runner_, {}), ToolResult::ok("OK"));
  // Resets the exit code and the error text, which would otherwise still apply to the next call.
  fail("playerctl", 0, "");
  answer("playerctl", "vlc: Playing Artist - Song\n");
  EXPECT_EQ(music_tool::handle({{"action", "status"}}, *runner_, {}), ToolResult::ok("vlc: Playing Artist - Song"));
  // The log was not cleared between the two calls, so the last entry is the one that belongs to
  // the successful status.
  EXPECT_EQ(calls().back(),
            "playerctl [--all-players] [metadata] [--format] [{{playerName}}: {{status}} {{artist}} - {{title}}]");
}

TEST_F(LinuxFormsTest, WithoutADisplayTheX11FormsAreNotAvailable) {
  // Hides the display set by the fixture for the length of this test.
  test::EnvGuard no_display("DISPLAY", std::nullopt);
  test::TempDir tmp;
  // Points temporary files at an empty directory of its own, so that anything left behind by the
  // refused screenshot can be seen.
  test::EnvGuard tmpdir("TMPDIR", tmp.path().string());
  EXPECT_EQ(desktop({{"resource", "window"}, {"action", "list"}}),
            ToolResult::error("Window list is not available on this system"));
  EXPECT_EQ(desktop({{"resource", "capture"}, {"action", "screenshot"}}),
            ToolResult::error("Screen capture is not available on this system"));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  {
    // Now DISPLAY is set as well, but a Wayland session alone is enough to refuse mouse input.
    // Both guards end with this block, so the last check runs without a display again.
    test::EnvGuard wayland("WAYLAND_DISPLAY", "wayland-0");
    test::EnvGuard display("DISPLAY", ":77");
    EXPECT_EQ(desktop({{"resource", "input"}, {"action", "click"}}),
              ToolResult::error("Mouse input is not available on this system"));
  }
  EXPECT_EQ(desktop({{"resource", "ui"}, {"action", "click"}, {"label", "OK"}}),
            ToolResult::error("UI automation is not available on this system"));
  // Covers all the requests above: each was refused before any program was started, not after one
  // had failed.
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace vexo::tools::os

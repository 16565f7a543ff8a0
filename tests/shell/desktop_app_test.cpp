// The desktop logic over a fake window system: setup order, tray menu, prompt toggle, hand-over, window
// state, navigation, external addresses and dropped files.
#include "shell/desktop_app.hpp"

#include <gtest/gtest.h>

#include "common/fs.hpp"
#include "common/log.hpp"
#include "support/fake_desktop_shell.hpp"
#include "support/temp_dir.hpp"

namespace vexo::shell {
namespace {

using namespace std::chrono_literals;

// Members are built in this order and destroyed in reverse, so app comes last: its constructor is
// handed the shell, the opener and the clock.
struct Desktop {
  test::TempDataDir data;
  test::FakeDesktopShell shell;
  std::shared_ptr<test::RecordingUrlOpener> opener = std::make_shared<test::RecordingUrlOpener>();
  common::ManualClock clock;
  DesktopApp app;

  // A server_error stands for a server that did not start; the windows then get an error page
  // instead of the address on port 31234.
  explicit Desktop(std::optional<std::string> server_error = std::nullopt)
      : app(shell, opener, clock, 31234, std::move(server_error)) {}
  // The window must exist already, because the lookup result is dereferenced at once. Tests that
  // need a window before setup add it with shell.windows[label] instead.
  const test::FakeDesktopShell::Window& window(std::string_view label) { return shell.windows.find(label)->second; }
};

TEST(DesktopApp, SetupCreatesTheMainWindowThenShowsItThenTrayAndShortcut) {
  Desktop d;
  ASSERT_TRUE(d.app.setup(WindowState{-1500, 200, 1000, 700}).has_value());
  // The whole call list is compared, so the order counts: the window is created hidden, moved to
  // its saved place and only then shown, which keeps it from appearing somewhere else first. The
  // saved size causes no call of its own because it travels in the creation options.
  EXPECT_EQ(d.shell.calls, (std::vector<std::string>{"create main", "position main -1500.000000,200.000000",
                                                     "show main", "tray", "shortcut <Ctrl><Shift>space"}));
  const auto& main = d.window("main").options;
  EXPECT_EQ(main.url, "http://localhost:31234");
  EXPECT_FALSE(main.html.has_value());
  EXPECT_EQ(main.title, "Vexo");
  EXPECT_EQ(std::make_pair(main.width, main.height), std::make_pair(1000.0, 700.0));
  EXPECT_EQ(std::make_pair(main.min_width, main.min_height), std::make_pair(800.0, 600.0));
  // These are the options the window was created with. They stay false after "show main"; the
  // current state is the separate visible member of the fake window.
  EXPECT_FALSE(main.visible);
  EXPECT_TRUE(main.guarded_navigation);
  EXPECT_TRUE(d.app.window_restored());
  EXPECT_EQ(d.shell.tray_tooltip, "Vexo \u2014 Running");
  EXPECT_EQ(d.shell.tray_menu.size(), 8u);
  EXPECT_EQ(d.shell.tray_menu[2].id, "");
  EXPECT_EQ(d.shell.tray_menu.back(), (MenuItem{"quit", "Quit Vexo"}));

  Desktop fresh;
  ASSERT_TRUE(fresh.app.setup(std::nullopt).has_value());
  EXPECT_EQ(fresh.window("main").options.width, 1280);
  EXPECT_EQ(fresh.window("main").options.height, 860);
  // Without a saved state "show main" directly follows "create main" at index 0, and the size
  // falls back to 1280 by 860.
  EXPECT_EQ(fresh.shell.calls[1], "show main") << "no position without a saved state";
}

TEST(DesktopApp, AShortcutHeldElsewhereIsAWarningAndSetupGoesOn) {
  common::log::Capture logs;
  Desktop d;
  // The refusal has to be in place before setup, which is where the shortcut is registered.
  d.shell.refuse_shortcut = "the key is grabbed by another program";
  ASSERT_TRUE(d.app.setup(std::nullopt).has_value());
  EXPECT_TRUE(logs.contains(common::log::Level::Warn, "the key is grabbed by another program"));
}

TEST(DesktopApp, WithoutItsOwnServerTheWindowsShowALocalErrorPage) {
  Desktop d("failed to bind: port 31234 is in use");
  ASSERT_TRUE(d.app.setup(std::nullopt).has_value());
  ASSERT_TRUE(d.window("main").options.html.has_value());
  EXPECT_NE(d.window("main").options.html->find("failed to bind: port 31234 is in use"), std::string::npos);
  // The prompt window is created later, on the first press, so this checks that the error is kept
  // beyond setup and applies to that window too.
  d.app.on_shortcut_pressed();
  EXPECT_TRUE(d.window("prompt").options.html.has_value());
}

TEST(DesktopApp, TrayMenuActions) {
  Desktop d;
  ASSERT_TRUE(d.app.setup(std::nullopt).has_value());
  // Drops the calls made by setup, so that the lists below hold only what the menu events caused.
  d.shell.calls.clear();
  d.app.on_menu_event("hide");
  EXPECT_FALSE(d.window("main").visible);
  // The main window was just hidden, so the update check first brings it back (unminimize, show,
  // focus) and only then runs its script there.
  d.app.on_menu_event("check_update");
  EXPECT_EQ(d.shell.calls,
            (std::vector<std::string>{"hide main", "unminimize main", "show main", "focus main", "script main"}));
  // The script tests for the hook before calling it, so a page that has not defined it is left
  // undisturbed.
  EXPECT_EQ(d.window("main").scripts.back(), "if(window.__VEXO_CHECK_UPDATE__)window.__VEXO_CHECK_UPDATE__()");
  d.app.on_menu_event("help");
  d.app.on_menu_event("feedback");
  EXPECT_EQ(d.opener->opened, (std::vector<std::string>{std::string(kHelpUrl), std::string(kFeedbackUrl)}));
  d.shell.calls.clear();
  d.app.on_menu_event("Quit");
  EXPECT_TRUE(d.shell.calls.empty()) << "ids compare exactly";
  d.app.on_menu_event("quit");
  EXPECT_EQ(d.shell.calls, std::vector<std::string>{"quit 0"});
}

TEST(DesktopApp, TheShortcutTogglesACentredPromptWindowAndALaterStartRaisesTheMain) {
  Desktop d;
  ASSERT_TRUE(d.app.setup(std::nullopt).has_value());
  // Three presses follow: the first creates and focuses the window, the second hides it, the third
  // shows and focuses the same window again. The single "create prompt" counted at the end proves
  // the reuse.
  d.app.on_shortcut_pressed();
  const auto& prompt = d.window("prompt");
  EXPECT_EQ(prompt.options.url, "http://localhost:31234/prompt");
  EXPECT_EQ(std::make_pair(prompt.options.width, prompt.options.height), std::make_pair(600.0, 80.0));
  EXPECT_TRUE(prompt.options.centered);
  EXPECT_FALSE(prompt.options.decorated);
  EXPECT_FALSE(prompt.options.resizable);
  EXPECT_TRUE(prompt.options.always_on_top);
  EXPECT_TRUE(prompt.visible);
  EXPECT_EQ(d.shell.calls.back(), "focus prompt");
  d.app.on_shortcut_pressed();
  EXPECT_FALSE(d.window("prompt").visible);
  d.app.on_shortcut_pressed();
  EXPECT_TRUE(d.window("prompt").visible);
  EXPECT_EQ(d.shell.calls.back(), "focus prompt");
  EXPECT_EQ(std::count(d.shell.calls.begin(), d.shell.calls.end(), "create prompt"), 1);

  // The window is put in both states, minimised and hidden, because a second start has to undo
  // each of them before focusing.
  d.shell.windows["main"].minimized = true;
  d.app.on_menu_event("hide");
  d.app.on_second_instance();
  EXPECT_FALSE(d.window("main").minimized);
  EXPECT_TRUE(d.window("main").visible);
  EXPECT_EQ(d.shell.calls.back(), "focus main");
}

TEST(DesktopApp, AFailedPromptWindowIsAWarningAndTheNextPressTriesAgain) {
  common::log::Capture logs;
  Desktop d;
  // The failed creation must leave nothing behind that makes the next press try to toggle a window
  // that does not exist.
  d.shell.refuse_window = "no display";
  d.app.on_shortcut_pressed();
  EXPECT_TRUE(logs.contains(common::log::Level::Warn, "Failed to create prompt window: no display"));
  d.shell.refuse_window.reset();
  d.app.on_shortcut_pressed();
  EXPECT_TRUE(d.window("prompt").visible);
}

TEST(DesktopApp, MovesSaveTheLogicalGeometryOnlyWhenItCounts) {
  Desktop d;
  // Saved values are physical ones divided by the scale: 300 / 1.5 = 200, 200 / 1.5 = 133.33, 1500
  // / 1.5 = 1000 and 1200 / 1.5 = 800. The position is that of the outer frame, the size that of
  // the inner area.
  const PhysicalGeometry placed{
      .scale = 1.5, .outer_x = 300, .outer_y = 200, .inner_width = 1500, .inner_height = 1200};
  // Adds the window by hand, so it has a usable geometry and the missing file can only come from
  // setup not having run.
  d.shell.windows["main"].geometry = placed;
  d.app.on_window_moved_or_resized("main");
  EXPECT_FALSE(std::filesystem::exists(window_state_path())) << "nothing before setup positioned the window";

  ASSERT_TRUE(d.app.setup(std::nullopt).has_value());
  d.shell.windows["main"].geometry = placed;
  d.app.on_window_moved_or_resized("main");
  EXPECT_EQ(common::fs::read_file(window_state_path()).value(),
            R"({"x":200.0,"y":133.33333333333334,"width":1000.0,"height":800.0})");
  EXPECT_EQ(load_window_state(), (WindowState{200.0, 133.33333333333334, 1000.0, 800.0}));

  // A changed x makes a write visible: the file would go from 200 to 0 if the move were saved.
  d.shell.windows["main"].geometry->outer_x = 0;
  d.shell.windows["main"].maximized = true;
  d.app.on_window_moved_or_resized("main");
  EXPECT_EQ(load_window_state()->x, 200.0) << "no write while maximised";
  d.app.on_close_requested("main");
  EXPECT_EQ(load_window_state()->x, 0.0) << "the close request writes the maximised geometry";
  EXPECT_FALSE(d.window("main").visible) << "closing hides";

  d.app.on_shortcut_pressed();
  // An x of 5 would show up in the file if closing the prompt saved its geometry; the main
  // window's 0 must remain.
  d.shell.windows["prompt"].geometry =
      PhysicalGeometry{.scale = 1, .outer_x = 5, .outer_y = 5, .inner_width = 600, .inner_height = 80};
  d.app.on_close_requested("prompt");
  EXPECT_EQ(load_window_state()->x, 0.0) << "the prompt window is never saved";
  EXPECT_FALSE(d.window("prompt").visible);
}

TEST(DesktopApp, SavedStatesAreReadBackOnlyWhenWholeAndLargeEnough) {
  struct Case {
    std::string text;
    std::optional<WindowState> expected;
  };
  // The smallest accepted size is 400 by 300, inclusive: 399.9 wide or 299 high is refused. An
  // object may have its keys in any order and extra ones, while an array is read as x, y, width,
  // height. A missing value, a number given as a string or text after the JSON rejects the whole
  // state.
  const Case cases[] = {
      {R"({"x":160.0,"y":90.0,"width":1280.0,"height":860.0})", WindowState{160, 90, 1280, 860}},
      {R"({"height":300,"width":400,"y":-1,"x":-1500,"extra":"ignored"})", WindowState{-1500, -1, 400, 300}},
      {"[1,2,800,600]", WindowState{1, 2, 800, 600}},
      {R"({"x":0,"y":0,"width":399.9,"height":600})", std::nullopt},
      {R"({"x":0,"y":0,"width":800,"height":299})", std::nullopt},
      {R"({"x":0,"y":0,"width":"800","height":600})", std::nullopt},
      {R"({"x":0,"width":800,"height":600})", std::nullopt},
      {R"({"x":0,"y":0,"width":800,"height":600} trailing)", std::nullopt},
      {"[1,2,800]", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_window_state(c.text), c.expected) << c.text;
  EXPECT_EQ(window_state_json({-1500, 200, 1000, 700}), R"({"x":-1500.0,"y":200.0,"width":1000.0,"height":700.0})");
}

TEST(DesktopApp, TheMainWindowStaysOnTheLocalUi) {
  struct Case {
    std::string url;
    bool stays;
  };
  const Case cases[] = {
      {"http://localhost:27895/chat", true},
      {"http://127.0.0.1:9999/", true},
      {"https://localhost/x", true},
      {"http://[::1]:27895/", false},
      {"https://example.com/docs", false},
      {"http://localhost.example.com/", false},
      {"http://user@localhost:1/", true},
      {"mailto:me@example.com", false},
      {"http://127.0.0.1@evil.example/", false},
  };
  // A new Desktop for each case starts with an empty opener, so the second check sees this address
  // alone: it either stays in the window or goes to the opener.
  for (const auto& c : cases) {
    Desktop d;
    EXPECT_EQ(d.app.on_main_navigation(c.url), c.stays) << c.url;
    EXPECT_EQ(d.opener->opened.empty(), c.stays) << c.url;
  }
  Desktop blank;
  EXPECT_FALSE(blank.app.on_main_navigation("about:blank")) << "no host: not the local UI, and no browser either";
  EXPECT_TRUE(blank.opener->opened.empty());
  Desktop d;
  // The quotes and the ampersand must reach the opener unchanged.
  d.app.open_url_handler("https://example.com/new?a=\"b\"&c=d");
  EXPECT_EQ(d.opener->opened, std::vector<std::string>{"https://example.com/new?a=\"b\"&c=d"});
  EXPECT_FALSE(d.shell.has_window("https://example.com"));
}

TEST(DesktopApp, ARepeatWithinTwoSecondsIsSuppressedAndOddSchemesAreRefused) {
  common::log::Capture logs;
  Desktop d;
  d.app.open_external_url("https://example.com/a");
  d.clock.advance(1999ms);
  d.app.open_external_url("https://example.com/a");
  EXPECT_TRUE(logs.contains(common::log::Level::Debug, "Suppressed duplicate open for: https://example.com/a"));
  // Now 2000 ms after the first open, which is allowed again. The suppressed attempt at 1999 ms
  // did not restart the period, or only 1 ms would have passed.
  d.clock.advance(1ms);
  d.app.open_external_url("https://example.com/a");
  d.app.open_external_url("https://example.com/b");
  EXPECT_EQ(d.opener->opened,
            (std::vector<std::string>{"https://example.com/a", "https://example.com/a", "https://example.com/b"}));
  // "HTTP-x" is a scheme of its own, since a hyphen is legal in a scheme name; a check for a
  // leading "http" would wrongly let it through.
  for (const std::string odd : {"file:///etc/passwd", "javascript:alert(1)", "vexo-custom://x", "HTTP-x:y"}) {
    d.app.open_external_url(odd);
    EXPECT_TRUE(logs.contains(common::log::Level::Warn, odd)) << odd;
  }
  d.app.open_external_url("MAILTO:me@example.com");
  d.app.open_external_url("tel:+4930123");
  // Three web addresses plus mailto and tel make five, so none of the odd ones was opened. The
  // upper-case MAILTO shows that schemes compare without regard to case.
  EXPECT_EQ(d.opener->opened.size(), 5u);
}

TEST(DesktopApp, DroppedFilesReachThePageOfTheirWindow) {
  struct Case {
    std::vector<std::string> paths;
    std::string list;
  };
  // The paths go into the script as a JSON array, which escapes backslashes, quotes and line
  // breaks. A path that is not valid UTF-8 is left out by itself; when no path remains, the hook
  // still gets an empty list.
  const Case cases[] = {
      {{"/home/me/a.txt", "/home/me/b c.txt"}, R"(["/home/me/a.txt","/home/me/b c.txt"])"},
      {{"C:\\docs\\a.txt"}, R"(["C:\\docs\\a.txt"])"},
      {{"/tmp/\"quoted\"\n"}, R"(["/tmp/\"quoted\"\n"])"},
      {{"/tmp/bad\xff", "/tmp/ok"}, R"(["/tmp/ok"])"},
      {{"/tmp/bad\xfe"}, "[]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(drop_script(c.paths), "if(window.__VEXO_INSERT_FILES__)window.__VEXO_INSERT_FILES__(" + c.list + ")");
  }
  Desktop d;
  d.app.on_shortcut_pressed();
  d.app.on_drag_enter("prompt");
  d.app.on_drag_leave("prompt");
  d.app.on_drop("prompt", {"/tmp/x"});
  EXPECT_EQ(d.window("prompt").scripts,
            (std::vector<std::string>{std::string(kDragEnterScript), std::string(kDragLeaveScript),
                                      drop_script({"/tmp/x"})}));
}

}  // namespace
}  // namespace vexo::shell

// The desktop on a private X display: the main window with the web UI, the prompt shortcut, a later start's
// hand-over, closing, the saved geometry and quitting through the tray menu (reached through the menu hook,
// since openbox has no tray host). Skipped where vexo is built without windows or Xvfb is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "common/fs.hpp"
#include "platform/process.hpp"
#include "shell/process/desktop_vexo.hpp"
#include "shell/window_state.hpp"
#include "support/xvfb.hpp"

namespace vexo::shell {
namespace {

namespace fs = std::filesystem;
namespace proc = platform::process;
using namespace std::chrono_literals;

// Wider and taller than the main window (1280x860), so that a window moved into the screen stays there when the
// window manager places it again.
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1200;

class DesktopWindows : public testing::Test {
 protected:
  void SetUp() override {
#ifndef VEXO_DESKTOP_BUILT
    GTEST_SKIP() << "vexo is built without windows";
#endif
    session_.emplace(kScreenWidth, kScreenHeight);
    if (!session_->available()) GTEST_SKIP() << "no private X display: " << session_->problem();
  }
  std::optional<test::XvfbDisplay> session_;
};

TEST_F(DesktopWindows, MainWindowPromptHandOverCloseAndQuit) {
  DesktopVexo app(*session_);
  ASSERT_TRUE(app.start());
  std::optional<std::string> main;
  ASSERT_TRUE(within_90s([&] { return (main = app.window(false)).has_value(); })) << app.log();
  ASSERT_TRUE(within_90s([&] { return app.log().find("method=GET uri=/}") != std::string::npos; })) << app.log();
#ifdef VEXO_WEB_UI_BUILT
  // The window runs the web UI rather than showing "frontend not built": its script loaded and asked the API
  // whether first run is done.
  EXPECT_TRUE(within_90s([&] { return app.log().find("uri=/api/v1/auth/config}") != std::string::npos; })) << app.log();
#endif

  // The page is drawn: the window's area holds more than one colour.
  const auto geometry = session_->geometry(*main);
  ASSERT_TRUE(geometry.has_value());
  const fs::path shot = fs::path(VEXO_TEST_ARTIFACTS) / "desktop-main-window.xwd";
  fs::create_directories(shot.parent_path());
  EXPECT_TRUE(within_90s([&] {
    const auto colours = session_->screenshot(shot) ? test::xwd_distinct_colours(shot, *geometry) : std::nullopt;
    return colours && *colours > 1;
  })) << "screenshot kept at "
      << shot;

  ASSERT_TRUE(session_->run({"xdotool", "key", "ctrl+shift+space"}).has_value());
  std::optional<std::string> prompt;
  ASSERT_TRUE(within_90s([&] { return (prompt = app.window(true)).has_value(); })) << app.log();
  const auto placed = session_->geometry(*prompt);
  ASSERT_TRUE(placed.has_value());
  EXPECT_NEAR(placed->x + placed->width / 2, kScreenWidth / 2, 40) << "centred";
  EXPECT_NEAR(placed->y + placed->height / 2, kScreenHeight / 2, 60) << "centred";
  ASSERT_TRUE(session_->run({"xdotool", "key", "ctrl+shift+space"}).has_value());
  EXPECT_TRUE(within_90s([&] { return !app.window(true).has_value(); })) << "the second press hides it";

  // Closing hides the main window; a later start brings it back and ends with 0.
  ASSERT_TRUE(session_->run({"xdotool", "windowactivate", "--sync", *main}).has_value());
  ASSERT_TRUE(session_->run({"xdotool", "key", "alt+F4"}).has_value());
  EXPECT_TRUE(within_90s([&] { return !app.window(false).has_value(); })) << app.log();
  EXPECT_FALSE(app.process->try_wait().has_value()) << "closing does not end the process";

  auto second = proc::Process::spawn(app.command());
  ASSERT_TRUE(second.has_value());
  auto second_end = second->wait(60s);
  ASSERT_TRUE(second_end.has_value());
  EXPECT_EQ(second_end->code, 0);
  EXPECT_TRUE(within_90s([&] {
    auto active = session_->run({"xdotool", "getactivewindow"});
    return app.window(false) == main && active && active->starts_with(*main);
  })) << app.log();

  EXPECT_EQ(app.quit_through_menu(), 0) << app.log();
}

TEST_F(DesktopWindows, AMoveIsSavedAndTheNextStartPutsTheWindowBack) {
  DesktopVexo app(*session_);
  ASSERT_TRUE(app.start());
  std::optional<std::string> main;
  ASSERT_TRUE(within_90s([&] { return (main = app.window(false)).has_value(); })) << app.log();
  ASSERT_TRUE(session_->run({"xdotool", "windowmove", "--sync", *main, "150", "120"}).has_value());
  std::optional<test::XvfbDisplay::Geometry> moved;
  ASSERT_TRUE(within_90s([&] { return (moved = session_->geometry(*main)) && moved->x >= 140; }));
  const auto state_file = app.dir.path() / "data" / "window-state.json";
  std::optional<WindowState> saved;
  ASSERT_TRUE(within_90s([&] {
    saved = parse_window_state(common::fs::read_file(state_file).value_or(""));
    return saved && std::abs(saved->x - 150) <= 50 && std::abs(saved->y - 120) <= 50;
  })) << common::fs::read_file(state_file).value_or("no file");
  EXPECT_EQ(app.quit_through_menu(), 0) << app.log();

  ASSERT_TRUE(app.start());
  // Far from where the window manager puts a new window (the top left corner), near where it was moved.
  std::optional<test::XvfbDisplay::Geometry> restored;
  EXPECT_TRUE(within_90s([&] {
    main = app.window(false);
    restored = main ? session_->geometry(*main) : std::nullopt;
    return restored && std::abs(restored->x - moved->x) <= 50 && std::abs(restored->y - moved->y) <= 50;
  })) << "moved to "
      << moved->x << "," << moved->y << "; restored at "
      << (restored ? std::to_string(restored->x) + "," + std::to_string(restored->y) : std::string("nowhere")) << "; "
      << common::fs::read_file(state_file).value_or("no file");
  EXPECT_EQ(app.quit_through_menu(), 0) << app.log();
}

}  // namespace
}  // namespace vexo::shell

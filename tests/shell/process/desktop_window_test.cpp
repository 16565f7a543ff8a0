// The desktop on a private X display: the main window with the web UI, the prompt shortcut, a later start's
// hand-over, closing, the saved geometry and quitting through the tray menu (reached through the menu hook,
// since openbox has no tray host); a sign-in and chats in both windows against a local model service, seen on
// the screen and on the server. Skipped where vexo is built without windows or Xvfb is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/fs.hpp"
#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "e2e/web_flow.hpp"
#include "platform/process.hpp"
#include "shell/process/desktop_vexo.hpp"
#include "shell/window_state.hpp"
#include "support/xvfb.hpp"

namespace vexo::shell {
namespace {

namespace fs = std::filesystem;
namespace proc = platform::process;
namespace e2e = test::e2e;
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

// The seals of the in-memory file of the desktop module that the process holds open; nothing without one.
std::optional<int> module_file_seals(int pid) {
  const fs::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(descriptors, error)) {
    const auto target = fs::read_symlink(entry.path(), error);
    if (error || !target.string().starts_with("/memfd:vexo-desktop-module")) continue;
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const int seals = ::fcntl(fd, F_GET_SEALS);
    ::close(fd);
    return seals;
  }
  return std::nullopt;
}

TEST_F(DesktopWindows, MainWindowPromptHandOverCloseAndQuit) {
  DesktopVexo app(*session_);
  ASSERT_TRUE(app.start());
  std::optional<std::string> main;
  ASSERT_TRUE(within_90s([&] { return (main = app.window(false)).has_value(); })) << app.log();
  // The windows' module runs from a sealed in-memory file the process keeps open, not from a file on disk.
  const auto pid = app.window_pid(*main);
  ASSERT_TRUE(pid.has_value());
  const auto maps = common::fs::read_file("/proc/" + std::to_string(*pid) + "/maps").value_or("");
  EXPECT_NE(maps.find("/memfd:vexo-desktop-module"), std::string::npos);
  EXPECT_NE(maps.find("libgtk-3"), std::string::npos);
  EXPECT_EQ(maps.find("libvexo_desktop"), std::string::npos);
  EXPECT_EQ(module_file_seals(*pid), F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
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

// The page's accent colour (buttons such as "Sign in"), in the light theme the display's GTK settings give.
constexpr std::uint32_t kAccent = 0x2a64c8;  // --accent in web/src/app.css

// A screenshot of the screen, kept under the test artifacts for whoever reads a failure; the pixels of the area.
std::optional<std::vector<std::uint32_t>> capture(const test::XvfbDisplay& x, const std::string& name,
                                                  const test::XvfbDisplay::Geometry& area) {
  const fs::path shot = fs::path(VEXO_TEST_ARTIFACTS) / (name + ".xwd");
  fs::create_directories(shot.parent_path());
  if (!x.screenshot(shot)) return std::nullopt;
  return test::xwd_pixels(shot, area);
}

// Pixels of text in the page's main text colour (#1d2025), darker in every channel than the soft colour
// (#5b6270) of notes such as "Thinking…" could ever be drawn on a light background.
std::size_t dark(const std::vector<std::uint32_t>& pixels) {
  return std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t rgb) {
    return (rgb >> 16) < 0x50 && ((rgb >> 8) & 0xff) < 0x50 && (rgb & 0xff) < 0x50;
  });
}

// Pixels of the page's light background, or as light.
std::size_t light(const std::vector<std::uint32_t>& pixels) {
  return std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t rgb) {
    return (rgb >> 16) >= 0xe0 && ((rgb >> 8) & 0xff) >= 0xe0 && (rgb & 0xff) >= 0xe0;
  });
}

// A page with text on it: mostly its light background, and some text in the main text colour.
bool shows_text(const std::vector<std::uint32_t>& pixels) {
  return light(pixels) * 2 > pixels.size() && dark(pixels) > 0;
}

// The stored chat whose first message holds the marker: its messages, once its last one is the model's answer.
std::optional<nlohmann::json> answered_chat(const e2e::RunningApp& app, const std::string& token,
                                            const std::string& marker) {
  const auto listed = app.api_get("/chats", token);
  if (!listed || listed->head.status != 200) return std::nullopt;
  const auto chats = nlohmann::json::parse(listed->body, nullptr, false);
  if (!chats.is_object()) return std::nullopt;
  for (const auto& chat : chats.value("chats", nlohmann::json::array())) {
    const auto stored = app.api_get("/chats/" + chat.value("id", "") + "/messages", token);
    if (!stored || stored->head.status != 200) continue;
    const auto messages = nlohmann::json::parse(stored->body, nullptr, false).value("messages", nlohmann::json());
    if (!messages.is_array() || messages.size() < 2) continue;
    if (messages.front().value("content", "").find(marker) == std::string::npos) continue;
    if (messages.back().value("role", "") == "assistant") return messages;
  }
  return std::nullopt;
}

TEST_F(DesktopWindows, SignedInTheMainWindowAndThePromptWindowAnswer) {
  if (!e2e::web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  e2e::CompletionScript main_chat;
  main_chat.prompt_marker = "marker-main";
  main_chat.answer_deltas = {"Paris is the capital."};
  e2e::CompletionScript prompt_chat;
  prompt_chat.prompt_marker = "marker-prompt";
  prompt_chat.answer_deltas = {"The capital of France is Paris."};
  e2e::FakeCompletions model({main_chat, prompt_chat});
  // The account and the model service as the setup wizard and the settings leave them, made by a first start
  // without windows on the same data directory and port.
  e2e::RunningApp setup(
      e2e::ProviderProfile{.api_key = "sk-desktop-0123456789", .model = "deepseek-chat", .base_url = model.base_url()});
  ASSERT_TRUE(setup.ok()) << setup.error() << "\n" << setup.output_tail();
  ASSERT_EQ(e2e::finish_first_run(setup, e2e::kWebEmail, e2e::kWebPassword), "");
  ASSERT_EQ(setup.terminate().code, 0) << setup.output_tail();

  DesktopVexo app(*session_);
  app.data = setup.data_dir();
  app.port = setup.port();
  ASSERT_TRUE(app.start());
  std::optional<std::string> main;
  ASSERT_TRUE(within_90s([&] { return (main = app.window(false)).has_value(); })) << app.log();
  const auto main_area = app.geometry(*main);
  ASSERT_TRUE(main_area.has_value());

  // Before anyone signs in, the prompt window is drawn over the main window and says where to sign in.
  ASSERT_TRUE(session_->run({"xdotool", "key", "ctrl+shift+space"}).has_value());
  std::optional<std::string> prompt;
  ASSERT_TRUE(within_90s([&] { return (prompt = app.window(true)).has_value(); })) << app.log();
  const auto prompt_area = app.geometry(*prompt);
  ASSERT_TRUE(prompt_area.has_value());
  EXPECT_TRUE(within_90s([&] {
    const auto pixels = capture(*session_, "desktop-prompt-signed-out", *prompt_area);
    return pixels && shows_text(*pixels);
  })) << "the prompt window does not show its page";
  ASSERT_TRUE(session_->run({"xdotool", "key", "ctrl+shift+space"}).has_value());
  ASSERT_TRUE(within_90s([&] { return !app.window(true).has_value(); }));

  // The sign-in form, typed into from the keyboard; then a chat in the main window.
  ASSERT_TRUE(within_90s([&] {
    const auto pixels = capture(*session_, "desktop-main-sign-in", *main_area);
    return pixels && std::find(pixels->begin(), pixels->end(), kAccent) != pixels->end();
  })) << "the sign-in form is not drawn\n"
      << app.log();
  ASSERT_TRUE(session_->run({"xdotool", "windowactivate", "--sync", *main}).has_value());
  ASSERT_TRUE(session_->run({"xdotool", "key", "Tab"}).has_value());
  ASSERT_TRUE(session_->run({"xdotool", "type", "--delay", "20", e2e::kWebEmail}).has_value());
  ASSERT_TRUE(session_->run({"xdotool", "key", "Tab"}).has_value());
  ASSERT_TRUE(session_->run({"xdotool", "type", "--delay", "20", e2e::kWebPassword}).has_value());
  ASSERT_TRUE(session_->run({"xdotool", "key", "Return"}).has_value());
  // Signed in, the chat page asks for the list of chats.
  ASSERT_TRUE(within_90s([&] {
    const std::string log = app.log();
    const auto login = log.find("uri=/api/v1/auth/login}");
    return login != std::string::npos && log.find("/api/v1/chats", login) != std::string::npos;
  })) << app.log();
  // The composer lies along the bottom of the window, right of the list of chats.
  ASSERT_TRUE(session_
                  ->run({"xdotool", "mousemove", "--window", *main, std::to_string(main_area->width * 6 / 10),
                         std::to_string(main_area->height - 60), "click", "1"})
                  .has_value());
  ASSERT_TRUE(
      session_->run({"xdotool", "type", "--delay", "20", "What is the capital of France? marker-main"}).has_value());
  ASSERT_TRUE(session_->run({"xdotool", "key", "Return"}).has_value());
  const std::string token = e2e::sign_in_token(setup, e2e::kWebEmail, e2e::kWebPassword);
  ASSERT_FALSE(token.empty());
  std::optional<nlohmann::json> main_messages;
  ASSERT_TRUE(within_90s([&] { return (main_messages = answered_chat(setup, token, "marker-main")).has_value(); }))
      << app.log();
  EXPECT_EQ(main_messages->back().value("content", ""), "Paris is the capital.");

  // The prompt window, signed in by the main window's sign-in: a question typed into it gets its answer, stored
  // as a chat and drawn below the input, inside the window's 80 pixels.
  ASSERT_TRUE(session_->run({"xdotool", "key", "ctrl+shift+space"}).has_value());
  ASSERT_TRUE(within_90s([&] { return app.window(true).has_value(); })) << app.log();
  // The input with its focus ring takes the upper 40 pixels.
  const test::XvfbDisplay::Geometry below_input{prompt_area->x, prompt_area->y + 44, prompt_area->width,
                                                prompt_area->height - 44};
  EXPECT_TRUE(within_90s([&] {
    const auto pixels = capture(*session_, "desktop-prompt-signed-in", below_input);
    return pixels && !pixels->empty() && light(*pixels) == pixels->size();
  })) << "below the input there is nothing yet";
  ASSERT_TRUE(
      session_->run({"xdotool", "type", "--delay", "20", "What is the capital of France? marker-prompt"}).has_value());
  ASSERT_TRUE(session_->run({"xdotool", "key", "Return"}).has_value());
  std::optional<nlohmann::json> prompt_messages;
  ASSERT_TRUE(within_90s([&] { return (prompt_messages = answered_chat(setup, token, "marker-prompt")).has_value(); }))
      << app.log();
  EXPECT_EQ(prompt_messages->back().value("content", ""), "The capital of France is Paris.");
  EXPECT_TRUE(within_90s([&] {
    const auto pixels = capture(*session_, "desktop-prompt-answer", below_input);
    return pixels && shows_text(*pixels);
  })) << "the answer is not drawn inside the prompt window";

  EXPECT_EQ(app.quit_through_menu(), 0) << app.log();
}

}  // namespace
}  // namespace vexo::shell

#pragma once
// vexo with windows on a private X display, as the desktop tests start it: in a session bus of its own, on a
// free port, with its data, configuration and runtime folders in a temporary directory and its output in
// <dir>/vexo.log. The tray menu is reached through the menu hook, since openbox has no tray host.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace vexo::shell {

// Polls until the condition holds or the deadline passes; a start on a busy machine (database migrations,
// web processes) takes a while, so the deadline is generous.
template <class Condition>
bool within_90s(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

struct DesktopVexo {
  const test::XvfbDisplay& x;
  test::TempDir dir;
  std::filesystem::path executable = VEXO_EXECUTABLE;
  std::filesystem::path data = dir.path() / "data";
  std::uint16_t port;
  std::string release_url = "http://127.0.0.1:9/releases";
  std::vector<std::string> extra_env;  // "NAME=value", after the others
  std::optional<platform::process::Process> process;

  explicit DesktopVexo(const test::XvfbDisplay& session);
  ~DesktopVexo();
  DesktopVexo(const DesktopVexo&) = delete;
  DesktopVexo& operator=(const DesktopVexo&) = delete;

  platform::process::Command command() const;
  bool start();
  std::string log() const;
  // The visible window titled Vexo of the given kind (the main window, or the 600x80 prompt).
  std::optional<std::string> window(bool prompt) const;
  // Where the window is on the screen.
  std::optional<test::XvfbDisplay::Geometry> geometry(const std::string& window) const { return x.geometry(window); }
  // The process that shows the window (its _NET_WM_PID).
  std::optional<int> window_pid(const std::string& window) const;
  // Chooses "Quit Vexo" and waits for the end; the exit code.
  std::optional<int> quit_through_menu();
};

}  // namespace vexo::shell

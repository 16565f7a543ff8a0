#pragma once
// A private X display for tests that show real windows: Xvfb on a free display number with openbox managing its
// windows, helpers that run X tools (xdotool, xwd) against it, and a tiny test window of known title, colour and
// _NET_WM_PID. Without Xvfb or openbox the display is not available and the tests that need it skip.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vexo::test {

class XvfbDisplay {
 public:
  // A rectangle in screen pixels.
  struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  };

  // Starts the server with one screen of width x height at 24 bits, then the window manager, and returns once
  // the manager takes new windows into its frames.
  explicit XvfbDisplay(int width = 1920, int height = 1080);
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool available() const { return !name_.empty(); }
  // ":N"; empty when the display could not be started.
  const std::string& name() const { return name_; }
  // Why it is not available.
  const std::string& problem() const { return problem_; }

  // Runs an X tool on the display and returns its standard output, or the failure (a non-zero exit included).
  std::expected<std::string, std::string> run(std::vector<std::string> argv,
                                              std::chrono::seconds limit = std::chrono::seconds(20)) const;
  // The ids of the visible windows whose title is exactly the text (xdotool search), empty when none.
  std::vector<std::string> visible_windows(const std::string& title) const;
  // Where the window of that id is, as xdotool reports it.
  std::optional<Geometry> geometry(const std::string& window) const;
  // Writes a screenshot of the whole screen (XWD format) to the path.
  bool screenshot(const std::filesystem::path& path) const;

 private:
  struct Children;
  std::unique_ptr<Children> children_;
  std::string name_;
  std::string problem_;
};

// The pixels of a screenshot inside the rectangle (clipped to the screen), row by row, each as 0xRRGGBB (XWD
// files of four bytes per pixel); nothing when the file cannot be read.
std::optional<std::vector<std::uint32_t>> xwd_pixels(const std::filesystem::path& path,
                                                     const XvfbDisplay::Geometry& area);

// How many distinct pixel colours a screenshot holds inside the rectangle; nothing when the file cannot be read.
std::optional<std::size_t> xwd_distinct_colours(const std::filesystem::path& path, const XvfbDisplay::Geometry& area);

// A top-level window of the test process on the display, filled with one colour.
class XTestWindow {
 public:
  using Geometry = XvfbDisplay::Geometry;  // of the window's inside, in screen coordinates

  // Maps the window and waits until it is shown.
  XTestWindow(const std::string& display, const std::string& title, std::uint32_t rgb, Geometry where);
  ~XTestWindow();
  XTestWindow(const XTestWindow&) = delete;
  XTestWindow& operator=(const XTestWindow&) = delete;

  Geometry geometry() const;
  // Waits for a left-button press on the window; where it landed, in window coordinates.
  std::optional<std::pair<int, int>> wait_for_click(std::chrono::milliseconds timeout);
  // Waits until `count` characters were typed into the window and returns them (Latin-1 keys as text).
  std::string wait_for_text(std::size_t count, std::chrono::milliseconds timeout);
  // Polls until the geometry satisfies `done` or the time is up; the last geometry seen.
  template <typename Done>
  Geometry wait_for_geometry(Done done, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Geometry seen = geometry();
    while (!done(seen) && std::chrono::steady_clock::now() < deadline) {
      pause();
      seen = geometry();
    }
    return seen;
  }

 private:
  static void pause();
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vexo::test

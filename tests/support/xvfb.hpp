#pragma once
// A private X display for tests that must show real windows: Xvfb on a free display number with the openbox
// window manager, and helpers to run X tools (xdotool, xwd) against it. Tests skip when the programs are missing.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace vexo::test {

class XvfbSession {
 public:
  // Starts Xvfb (1280x1024, 24-bit) and openbox; error() says what failed.
  XvfbSession();
  ~XvfbSession();
  XvfbSession(const XvfbSession&) = delete;
  XvfbSession& operator=(const XvfbSession&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // ":<n>"
  const std::string& display() const { return display_; }

  // Runs an X tool on the display and returns its standard output, or the failure (a non-zero exit included).
  std::expected<std::string, std::string> run(std::vector<std::string> argv,
                                              std::chrono::seconds limit = std::chrono::seconds(20)) const;
  // The ids of the visible windows whose title is exactly the text (xdotool search), empty when none.
  std::vector<std::string> visible_windows(const std::string& title) const;
  struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  };
  std::optional<Geometry> geometry(const std::string& window) const;
  // Writes a screenshot of the whole screen (XWD format) to the path.
  bool screenshot(const std::filesystem::path& path) const;

 private:
  std::string error_;
  std::string display_;
  std::optional<platform::process::Process> server_;
  std::optional<platform::process::Process> window_manager_;
};

// How many distinct pixel colours a screenshot holds inside the rectangle (XWD files of four bytes per pixel); nothing when
// the file cannot be read.
std::optional<std::size_t> xwd_distinct_colours(const std::filesystem::path& path, const XvfbSession::Geometry& area);

}  // namespace vexo::test

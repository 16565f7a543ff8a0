#pragma once
// The main window's saved geometry, window-state.json in the data directory: where the window was and how big,
// in logical pixels, read once at start and written on every move, resize and close request.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vexo::shell {

struct WindowState {
  double x = 0;       // left edge of the outer frame
  double y = 0;       // top edge of the outer frame
  double width = 0;   // inner (client) area
  double height = 0;  // inner (client) area
  bool operator==(const WindowState&) const = default;
};

// Geometry below these sizes is never written and never used.
inline constexpr double kMinSavedWidth = 400;
inline constexpr double kMinSavedHeight = 300;

// <data directory>/window-state.json, or ./window-state.json when the data directory is unknown.
std::filesystem::path window_state_path();

// Reads the file's text: an object with numeric x, y, width, height (other members ignored) or an array of
// exactly those four numbers; nothing for anything else or a geometry below the minimum.
std::optional<WindowState> parse_window_state(std::string_view text);

// Compact JSON in the order x, y, width, height, each number in its shortest exact form with ".0" on whole values.
std::string window_state_json(const WindowState& state);

// The saved geometry at window_state_path(), if usable.
std::optional<WindowState> load_window_state();

// A window's geometry in physical pixels as the window system reports it.
struct PhysicalGeometry {
  double scale = 1;
  double outer_x = 0;
  double outer_y = 0;
  double inner_width = 0;
  double inner_height = 0;
};

// The logical geometry to save, or nothing when it is below the minimum (a minimised or prompt window).
std::optional<WindowState> logical_window_state(const PhysicalGeometry& geometry);

// Writes the geometry to window_state_path() atomically; failures are ignored.
void save_window_state(const WindowState& state);

}  // namespace vexo::shell

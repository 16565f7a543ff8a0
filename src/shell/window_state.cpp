/*
 * Converts window geometry between physical pixels, logical pixels and a small JSON file. Saving
 * turns a state into text and replaces the file in one step; loading reads the text back and
 * yields nothing if any step fails, so a caller handles a missing, damaged or too small geometry
 * the same way. The size minimum is applied both when physical geometry is converted and when text
 * is parsed, while the writer stores what it is given.
 */
#include "shell/window_state.hpp"

#include <array>
#include <charconv>
#include <nlohmann/json.hpp>

#include "common/fs.hpp"
#include "config/data_dir.hpp"

namespace vexo::shell {

namespace {

// Without a format argument, std::to_chars picks the shortest text that reads back as the same
// double. 800 gives "800" and becomes "800.0", 12.5 stays as it is, and a form with an exponent
// gets no suffix because ".0" after it would not be a number.
std::string shortest_number(double value) {
  std::array<char, 64> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  std::string text(buffer.data(), error == std::errc() ? end : buffer.data());
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// Only the size is tested, so a negative x or y passes, as on a monitor left of or above the main
// one. Exactly 400 by 300 is accepted.
std::optional<WindowState> usable(const WindowState& state) {
  if (state.width < kMinSavedWidth || state.height < kMinSavedHeight) return std::nullopt;
  return state;
}

}  // namespace

std::filesystem::path window_state_path() {
  auto dir = config::data_dir();
  return (dir ? *dir : std::filesystem::path(".")) / "window-state.json";
}

std::optional<WindowState> parse_window_state(std::string_view text) {
  // The false turns exceptions off: malformed text gives a discarded value, which is neither array
  // nor object and so ends as nothing below.
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_array()) {
    if (value.size() != 4) return std::nullopt;
    for (const auto& member : value) {
      if (!member.is_number()) return std::nullopt;
    }
    // The array form is read by position: [10, 20, 800, 600] is x 10, y 20, width 800, height 600.
    return usable({value[0].get<double>(), value[1].get<double>(), value[2].get<double>(), value[3].get<double>()});
  }
  if (!value.is_object()) return std::nullopt;
  std::array<double, 4> numbers{};
  const std::array<const char*, 4> names{"x", "y", "width", "height"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto member = value.find(names[i]);
    if (member == value.end() || !member->is_number()) return std::nullopt;
    numbers[i] = member->get<double>();
  }
  return usable({numbers[0], numbers[1], numbers[2], numbers[3]});
}

std::string window_state_json(const WindowState& state) {
  return "{\"x\":" + shortest_number(state.x) + ",\"y\":" + shortest_number(state.y) +
         ",\"width\":" + shortest_number(state.width) + ",\"height\":" + shortest_number(state.height) + "}";
}

std::optional<WindowState> load_window_state() {
  auto text = common::fs::read_file(window_state_path());
  if (!text) return std::nullopt;
  return parse_window_state(*text);
}

std::optional<WindowState> logical_window_state(const PhysicalGeometry& geometry) {
  // Rules out a division by zero and a negative scale, which would flip the signs.
  if (geometry.scale <= 0) return std::nullopt;
  // At scale 1.5 an inner size of 1200 by 900 becomes 800 by 600 and is kept; 570 by 900 becomes
  // 380 by 600 and is dropped, because the minimum applies to logical pixels.
  return usable({geometry.outer_x / geometry.scale, geometry.outer_y / geometry.scale,
                 geometry.inner_width / geometry.scale, geometry.inner_height / geometry.scale});
}

void save_window_state(const WindowState& state) {
  (void)common::fs::write_file_atomic(window_state_path(), window_state_json(state));
}

}  // namespace vexo::shell

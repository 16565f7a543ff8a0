#include "support/xvfb.hpp"

#include <array>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/env.hpp"

namespace vexo::test {

namespace {

namespace proc = platform::process;
using namespace std::chrono_literals;

std::vector<std::string> xvfb_environment(const std::string& display) {
  std::vector<std::string> env;
  for (auto& entry : platform::env::snapshot()) {
    if (!entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY=")) env.push_back(std::move(entry));
  }
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  return env;
}

std::uint32_t big_endian(const unsigned char* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

}  // namespace

XvfbSession::XvfbSession() {
  proc::Command xvfb;
  xvfb.program = "Xvfb";
  // -displayfd: the server picks a free display and writes its number on standard output.
  xvfb.args = {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
  xvfb.stderr_mode = proc::Stdio::Null;
  auto started = proc::Process::spawn(xvfb);
  if (!started) {
    error_ = "Xvfb: " + started.error().text;
    return;
  }
  server_.emplace(std::move(*started));
  std::string number;
  std::array<char, 64> buffer{};
  while (number.find('\n') == std::string::npos) {
    auto got = server_->read_stdout(buffer);
    if (!got || *got == 0) {
      error_ = "Xvfb ended before naming its display";
      return;
    }
    number.append(buffer.data(), *got);
  }
  display_ = ":" + number.substr(0, number.find('\n'));

  proc::Command openbox;
  openbox.program = "openbox";
  openbox.env = xvfb_environment(display_);
  openbox.stdout_mode = proc::Stdio::Null;
  openbox.stderr_mode = proc::Stdio::Null;
  auto manager = proc::Process::spawn(openbox);
  if (!manager) {
    error_ = "openbox: " + manager.error().text;
    return;
  }
  window_manager_.emplace(std::move(*manager));
  // The window manager is ready once it has claimed the screen (its supporting window exists).
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto wm = run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, 5s);
    if (wm && wm->find("window id") != std::string::npos) return;
    std::this_thread::sleep_for(100ms);
  }
  error_ = "openbox did not take the screen";
}

XvfbSession::~XvfbSession() {
  if (window_manager_) window_manager_->kill();
  if (server_) server_->kill();
}

std::expected<std::string, std::string> XvfbSession::run(std::vector<std::string> argv,
                                                         std::chrono::seconds limit) const {
  proc::Command command;
  command.program = argv.front();
  command.args.assign(argv.begin() + 1, argv.end());
  command.env = xvfb_environment(display_);
  auto started = proc::Process::spawn(command);
  if (!started) return std::unexpected(started.error().text);
  proc::CollectLimits limits;
  limits.timeout = limit;
  auto output = started->read_until_exit(limits);
  if (!output) return std::unexpected(output.error().text);
  if (!output->status.success()) return std::unexpected(argv.front() + " failed: " + output->err);
  return output->out;
}

std::vector<std::string> XvfbSession::visible_windows(const std::string& title) const {
  auto found = run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, 10s);
  std::vector<std::string> ids;
  if (!found) return ids;
  std::istringstream lines(*found);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) ids.push_back(line);
  }
  return ids;
}

std::optional<XvfbSession::Geometry> XvfbSession::geometry(const std::string& window) const {
  auto shell = run({"xdotool", "getwindowgeometry", "--shell", window}, 10s);
  if (!shell) return std::nullopt;
  Geometry geometry;
  std::istringstream lines(*shell);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const auto name = line.substr(0, equals);
    const int value = std::atoi(line.c_str() + equals + 1);
    if (name == "X") geometry.x = value;
    if (name == "Y") geometry.y = value;
    if (name == "WIDTH") geometry.width = value;
    if (name == "HEIGHT") geometry.height = value;
  }
  return geometry;
}

bool XvfbSession::screenshot(const std::filesystem::path& path) const {
  return run({"xwd", "-root", "-silent", "-out", path.string()}, 20s).has_value();
}

std::optional<std::size_t> xwd_distinct_colours(const std::filesystem::path& path, const XvfbSession::Geometry& area) {
  std::ifstream in(path, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (data.size() < 100) return std::nullopt;
  // The header: 25 big-endian 32-bit fields, then the window name, then the colour map entries.
  const auto field = [&](int index) { return big_endian(bytes + 4 * index); };
  const std::uint32_t header_size = field(0);
  const std::uint32_t width = field(4);
  const std::uint32_t height = field(5);
  const std::uint32_t bits_per_pixel = field(11);
  const std::uint32_t bytes_per_line = field(12);
  const std::uint32_t colour_entries = field(19);  // ncolors: the colour map entries written
  // Depth-24 screens store each pixel in four bytes, whatever bits_per_pixel says.
  if ((bits_per_pixel != 24 && bits_per_pixel != 32) || bytes_per_line < width * 4) return std::nullopt;
  const std::size_t pixels = header_size + std::size_t{colour_entries} * 12;
  if (data.size() < pixels + std::size_t{bytes_per_line} * height) return std::nullopt;
  std::set<std::uint32_t> colours;
  for (int y = std::max(0, area.y); y < std::min<int>(height, area.y + area.height); ++y) {
    for (int x = std::max(0, area.x); x < std::min<int>(width, area.x + area.width); ++x) {
      const auto* pixel = bytes + pixels + std::size_t(y) * bytes_per_line + std::size_t(x) * 4;
      colours.insert(std::uint32_t{pixel[0]} | (std::uint32_t{pixel[1]} << 8) | (std::uint32_t{pixel[2]} << 16));
    }
  }
  return colours.size();
}

}  // namespace vexo::test

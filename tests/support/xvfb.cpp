#include "support/xvfb.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/env.hpp"
#include "platform/exe_lookup.hpp"
#include "platform/process.hpp"

namespace vexo::test {
namespace {

namespace proc = platform::process;
using namespace std::chrono_literals;

constexpr auto kXvfbStartLimit = 30s;

// Our environment with DISPLAY naming the private display, and no Wayland display to send X tools elsewhere.
std::vector<std::string> xvfb_environment(const std::string& display) {
  std::vector<std::string> env;
  for (auto& entry : platform::env::snapshot()) {
    if (!entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY=")) env.push_back(std::move(entry));
  }
  env.push_back("DISPLAY=" + display);
  return env;
}

// The display number Xvfb writes to its standard output once it accepts clients; empty when it does not in time.
std::string xvfb_read_display_number(proc::Process& server) {
  std::stop_source timer;
  std::jthread watchdog([&timer](std::stop_token stop) {
    const auto deadline = std::chrono::steady_clock::now() + kXvfbStartLimit;
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    timer.request_stop();
  });
  std::string number;
  std::array<char, 64> buffer{};
  while (number.find('\n') == std::string::npos) {
    const auto read = server.read_stdout(buffer, timer.get_token());
    if (!read || *read == 0) return {};
    number.append(buffer.data(), *read);
  }
  return number.substr(0, number.find('\n'));
}

// True once a window manager has announced itself on the root window.
bool xvfb_has_window_manager(Display* display) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                        &format, &count, &after, &data);
  const bool present = status == Success && count == 1;
  if (data) XFree(data);
  return present;
}

// Whether the window is among the ones the window manager lists as managed.
bool xvfb_is_managed(Display* display, Window window) {
  const Atom clients = XInternAtom(display, "_NET_CLIENT_LIST", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, DefaultRootWindow(display), clients, 0, 4096, False, XA_WINDOW, &type,
                                        &format, &count, &after, &data);
  bool listed = false;
  if (status == Success && data && format == 32) {
    const auto* ids = reinterpret_cast<const unsigned long*>(data);
    listed = std::find(ids, ids + count, window) != ids + count;
  }
  if (data) XFree(data);
  return listed;
}

// True once the window manager takes a new window into its frame and lists it, and has let it go again. A window mapped
// while it is still starting may be lost, so the probe is mapped again until one is taken. Only after the manager has
// dropped the probe may a test map its own windows: a manager still busy with the probe would take a test window
// that happens to get the same id for the probe (10x10 in the middle of the screen).
bool xvfb_manages_windows(Display* display, std::chrono::steady_clock::time_point deadline) {
  const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
  XSelectInput(display, probe, StructureNotifyMask);
  bool reparented = false;
  while (!reparented && std::chrono::steady_clock::now() < deadline) {
    XMapWindow(display, probe);
    XSync(display, False);
    const auto retry = std::chrono::steady_clock::now() + 1s;
    while (!reparented && std::chrono::steady_clock::now() < retry) {
      XEvent event;
      if (XCheckTypedWindowEvent(display, probe, ReparentNotify, &event)) {
        reparented = true;
      } else {
        std::this_thread::sleep_for(20ms);
      }
    }
    if (!reparented) XUnmapWindow(display, probe);
  }
  while (reparented && !xvfb_is_managed(display, probe) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  XDestroyWindow(display, probe);
  XSync(display, False);
  while (xvfb_is_managed(display, probe) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  return reparented && !xvfb_is_managed(display, probe);
}

// Opens a connection to the display once its window manager has claimed the screen and frames new windows; null
// when it does not in time. The connection stays open while the display runs, so the server never hands the
// probe's window id to a test window.
Display* xvfb_connect_when_managed(const std::string& name) {
  Display* display = XOpenDisplay(name.c_str());
  if (!display) return nullptr;
  const auto deadline = std::chrono::steady_clock::now() + kXvfbStartLimit;
  while (!xvfb_has_window_manager(display) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  if (xvfb_has_window_manager(display) && xvfb_manages_windows(display, deadline)) return display;
  XCloseDisplay(display);
  return nullptr;
}

std::uint32_t big_endian(const unsigned char* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

}  // namespace

struct XvfbDisplay::Children {
  std::optional<proc::Process> server;
  std::optional<proc::Process> window_manager;
  Display* connection = nullptr;  // held from the readiness check to the end
};

XvfbDisplay::XvfbDisplay(int width, int height) : children_(std::make_unique<Children>()) {
  if (!platform::exe_lookup::find("Xvfb") || !platform::exe_lookup::find("openbox")) {
    problem_ = "Xvfb or openbox is not installed";
    return;
  }
  proc::Command server;
  server.program = "Xvfb";
  // -displayfd picks a free display number and writes it to our pipe once the server accepts clients.
  server.args = {"-displayfd", "1",   "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
                 "-nolisten",  "tcp", "-noreset"};
  server.stderr_mode = proc::Stdio::Null;
  auto started = proc::Process::spawn(server);
  if (!started) {
    problem_ = "Xvfb: " + started.error().text;
    return;
  }
  children_->server.emplace(std::move(*started));
  const std::string number = xvfb_read_display_number(*children_->server);
  if (number.empty()) {
    problem_ = "Xvfb did not report its display";
    return;
  }
  const std::string name = ":" + number;

  proc::Command manager;
  manager.program = "openbox";
  manager.args = {"--sm-disable"};
  manager.env = xvfb_environment(name);
  manager.stdout_mode = proc::Stdio::Null;
  manager.stderr_mode = proc::Stdio::Null;
  auto wm = proc::Process::spawn(manager);
  if (!wm) {
    problem_ = "openbox: " + wm.error().text;
    return;
  }
  children_->window_manager.emplace(std::move(*wm));
  children_->connection = xvfb_connect_when_managed(name);
  if (!children_->connection) {
    problem_ = "openbox did not start on " + name;
    return;
  }
  name_ = name;
  // The server's keyboard switches to the test-input device at the first faked key, and a program holding a key
  // grab then misses the key pressed with it. One harmless key now, so a test's first shortcut press counts.
  if (platform::exe_lookup::find("xdotool")) (void)run({"xdotool", "key", "shift"});
}

XvfbDisplay::~XvfbDisplay() {
  if (children_->connection) XCloseDisplay(children_->connection);
  // The window manager first, so it does not see its server vanish.
  if (children_->window_manager) children_->window_manager->kill(2000ms);
  if (children_->server) children_->server->kill(2000ms);
}

std::expected<std::string, std::string> XvfbDisplay::run(std::vector<std::string> argv,
                                                         std::chrono::seconds limit) const {
  proc::Command command;
  command.program = argv.front();
  command.args.assign(argv.begin() + 1, argv.end());
  command.env = xvfb_environment(name_);
  auto started = proc::Process::spawn(command);
  if (!started) return std::unexpected(started.error().text);
  proc::CollectLimits limits;
  limits.timeout = limit;
  auto output = started->read_until_exit(limits);
  if (!output) return std::unexpected(output.error().text);
  if (!output->status.success()) return std::unexpected(argv.front() + " failed: " + output->err);
  return output->out;
}

std::vector<std::string> XvfbDisplay::visible_windows(const std::string& title) const {
  auto found = run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, 10s);
  std::vector<std::string> ids;
  if (!found) return ids;
  std::istringstream lines(*found);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) ids.push_back(line);
  }
  return ids;
}

std::optional<XvfbDisplay::Geometry> XvfbDisplay::geometry(const std::string& window) const {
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

bool XvfbDisplay::screenshot(const std::filesystem::path& path) const {
  return run({"xwd", "-root", "-silent", "-out", path.string()}, 20s).has_value();
}

std::optional<std::vector<std::uint32_t>> xwd_pixels(const std::filesystem::path& path,
                                                     const XvfbDisplay::Geometry& area) {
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
  std::vector<std::uint32_t> out;
  for (int y = std::max(0, area.y); y < std::min<int>(height, area.y + area.height); ++y) {
    for (int x = std::max(0, area.x); x < std::min<int>(width, area.x + area.width); ++x) {
      const auto* pixel = bytes + pixels + std::size_t(y) * bytes_per_line + std::size_t(x) * 4;
      out.push_back(std::uint32_t{pixel[0]} | (std::uint32_t{pixel[1]} << 8) | (std::uint32_t{pixel[2]} << 16));
    }
  }
  return out;
}

std::optional<std::size_t> xwd_distinct_colours(const std::filesystem::path& path, const XvfbDisplay::Geometry& area) {
  const auto pixels = xwd_pixels(path, area);
  if (!pixels) return std::nullopt;
  return std::set<std::uint32_t>(pixels->begin(), pixels->end()).size();
}

struct XTestWindow::State {
  Display* display = nullptr;
  Window window = 0;
};

XTestWindow::XTestWindow(const std::string& display_name, const std::string& title, std::uint32_t rgb, Geometry where)
    : state_(std::make_unique<State>()) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) return;
  state_->display = display;
  const int screen = DefaultScreen(display);
  const Window window =
      XCreateSimpleWindow(display, RootWindow(display, screen), where.x, where.y, static_cast<unsigned>(where.width),
                          static_cast<unsigned>(where.height), 0, 0, rgb);
  state_->window = window;
  XStoreName(display, window, title.c_str());
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  const long pid = getpid();
  XChangeProperty(display, window, pid_atom, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  // Ask the manager to keep the requested place instead of choosing one.
  XSizeHints hints{};
  hints.flags = USPosition | PPosition;
  hints.x = where.x;
  hints.y = where.y;
  XSetWMNormalHints(display, window, &hints);
  XSelectInput(display, window, ExposureMask | ButtonPressMask | KeyPressMask | StructureNotifyMask);
  XMapWindow(display, window);
  XSync(display, False);
  const auto deadline = std::chrono::steady_clock::now() + kXvfbStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    XEvent event;
    if (XCheckTypedWindowEvent(display, window, Expose, &event)) break;
    pause();
  }
  XSync(display, False);
}

XTestWindow::~XTestWindow() {
  if (!state_->display) return;
  XDestroyWindow(state_->display, state_->window);
  XCloseDisplay(state_->display);
}

void XTestWindow::pause() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

XTestWindow::Geometry XTestWindow::geometry() const {
  if (!state_->display) return {};
  Window root = 0;
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned border = 0;
  unsigned depth = 0;
  XGetGeometry(state_->display, state_->window, &root, &x, &y, &width, &height, &border, &depth);
  Window child = 0;
  XTranslateCoordinates(state_->display, state_->window, root, 0, 0, &x, &y, &child);
  return {x, y, static_cast<int>(width), static_cast<int>(height)};
}

std::optional<std::pair<int, int>> XTestWindow::wait_for_click(std::chrono::milliseconds timeout) {
  if (!state_->display) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    XEvent event;
    if (XCheckTypedWindowEvent(state_->display, state_->window, ButtonPress, &event) && event.xbutton.button == 1) {
      return std::make_pair(event.xbutton.x, event.xbutton.y);
    }
    pause();
  }
  return std::nullopt;
}

std::string XTestWindow::wait_for_text(std::size_t count, std::chrono::milliseconds timeout) {
  std::string text;
  if (!state_->display) return text;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (text.size() < count && std::chrono::steady_clock::now() < deadline) {
    XEvent event;
    if (XCheckTypedWindowEvent(state_->display, state_->window, KeyPress, &event)) {
      char buffer[8];
      KeySym keysym = 0;
      const int length = XLookupString(&event.xkey, buffer, sizeof buffer, &keysym, nullptr);
      text.append(buffer, static_cast<std::size_t>(std::max(length, 0)));
      continue;
    }
    pause();
  }
  return text;
}

}  // namespace vexo::test

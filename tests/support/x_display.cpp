/*
 * Runs a private X server with a window manager and opens simple windows on it that report their
 * place, clicks and typed text. The display's constructor works in stages: find the programs,
 * start the server, learn its number, start the manager, and wait until it frames windows. A
 * failed stage leaves its reason in problem_ and returns, so name_ is set only when all have
 * passed. A test window opens its own connection by display name, and its waits poll the event
 * queue against a deadline.
 */
#include "support/x_display.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <thread>

#include "platform/env.hpp"
#include "platform/exe_lookup.hpp"
#include "platform/process.hpp"

namespace vexo::test {
namespace {

// Applied separately to the server's report, the manager's readiness and a test window's first
// Expose, so starting a display can take about twice this long.
constexpr auto kXvfbStartLimit = std::chrono::seconds(30);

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
  // Asking for a property that does not exist still returns Success, with a count of 0, so both
  // values are tested.
  const bool present = status == Success && count == 1;
  if (data) XFree(data);
  return present;
}

// True once the window manager takes a new window into its frame. A window mapped while it is still starting
// may be lost, so the probe is mapped again until one is taken.
bool xvfb_manages_windows(Display* display, std::chrono::steady_clock::time_point deadline) {
  const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
  // Selected before the window is mapped; otherwise the ReparentNotify could pass unseen.
  XSelectInput(display, probe, StructureNotifyMask);
  bool reparented = false;
  while (!reparented && std::chrono::steady_clock::now() < deadline) {
    XMapWindow(display, probe);
    XSync(display, False);
    // Each mapping gets one second to be taken before the window is mapped again.
    const auto retry = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!reparented && std::chrono::steady_clock::now() < retry) {
      XEvent event;
      if (XCheckTypedWindowEvent(display, probe, ReparentNotify, &event)) {
        reparented = true;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    // Mapping a window that is already mapped does nothing, so it is unmapped first to make the
    // next attempt a new request.
    if (!reparented) XUnmapWindow(display, probe);
  }
  XDestroyWindow(display, probe);
  XSync(display, False);
  return reparented;
}

}  // namespace

// Each process is filled in only after it was spawned, so the destructor kills just those that
// started.
struct XvfbDisplay::Children {
  std::optional<platform::process::Process> server;
  std::optional<platform::process::Process> window_manager;
};

XvfbDisplay::XvfbDisplay(int width, int height) : children_(std::make_unique<Children>()) {
  if (!platform::exe_lookup::find("Xvfb") || !platform::exe_lookup::find("openbox")) {
    problem_ = "Xvfb or openbox is not installed";
    return;
  }
  platform::process::Command server;
  server.program = "Xvfb";
  // -displayfd picks a free display number and writes it to our pipe once the server accepts clients.
  server.args = {"-displayfd", "1",   "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
                 "-nolisten",  "tcp", "-noreset"};
  server.stderr_mode = platform::process::Stdio::Null;
  auto started = platform::process::Process::spawn(server);
  if (!started) {
    problem_ = started.error().text;
    return;
  }
  children_->server.emplace(std::move(*started));
  std::string number;
  char buffer[64];
  // read_stdout can block, so a second thread requests a stop through timer once the limit passes.
  // The watchdog refers to timer, which is therefore declared first and outlives it.
  std::stop_source timer;
  std::jthread watchdog([&timer](std::stop_token stop) {
    const auto deadline = std::chrono::steady_clock::now() + kXvfbStartLimit;
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    timer.request_stop();
  });
  // The number may arrive in pieces, and only the newline shows it is whole: "1" followed by "2\n"
  // gives display ":12". An error or the end of the output leaves the newline missing, which is
  // reported below.
  while (number.find('\n') == std::string::npos) {
    const auto read = children_->server->read_stdout(buffer, timer.get_token());
    if (!read || *read == 0) break;
    number.append(buffer, *read);
  }
  watchdog.request_stop();
  if (number.find('\n') == std::string::npos) {
    problem_ = "Xvfb did not report its display";
    return;
  }
  const std::string name = ":" + number.substr(0, number.find('\n'));

  platform::process::Command manager;
  manager.program = "openbox";
  manager.args = {"--sm-disable"};
  manager.env = platform::env::snapshot();
  // Any inherited DISPLAY entry is removed first, so the manager's environment names only the
  // private server.
  std::erase_if(*manager.env, [](const std::string& entry) { return entry.starts_with("DISPLAY="); });
  manager.env->push_back("DISPLAY=" + name);
  manager.stdout_mode = platform::process::Stdio::Null;
  manager.stderr_mode = platform::process::Stdio::Null;
  auto wm = platform::process::Process::spawn(manager);
  if (!wm) {
    problem_ = wm.error().text;
    return;
  }
  children_->window_manager.emplace(std::move(*wm));
  Display* display = XOpenDisplay(name.c_str());
  if (!display) {
    problem_ = "cannot open " + name;
    return;
  }
  // Both readiness checks share this deadline: time spent waiting for the announcement is taken
  // from the probe's.
  const auto deadline = std::chrono::steady_clock::now() + kXvfbStartLimit;
  while (!xvfb_has_window_manager(display) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Asked again because the loop above also ends when time runs out.
  const bool managed = xvfb_has_window_manager(display) && xvfb_manages_windows(display, deadline);
  XCloseDisplay(display);
  if (!managed) {
    problem_ = "openbox did not start";
    return;
  }
  name_ = name;
}

XvfbDisplay::~XvfbDisplay() {
  // The window manager first, so it does not see its server vanish.
  if (children_->window_manager) children_->window_manager->kill(std::chrono::milliseconds(2000));
  if (children_->server) children_->server->kill(std::chrono::milliseconds(2000));
}

// A null display means the connection could not be opened; the methods that use Xlib check it
// first and otherwise return an empty result.
struct XTestWindow::State {
  Display* display = nullptr;
  Window window = 0;
};

// Returns after the first Expose event, or after 30 seconds without one.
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
  // Xlib expects format 32 data as an array of long, even where long has 64 bits, so the process
  // id is widened before its address is passed.
  const long pid = getpid();
  XChangeProperty(display, window, pid_atom, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  // Ask the manager to keep the requested place instead of choosing one.
  XSizeHints hints{};
  hints.flags = USPosition | PPosition;
  hints.x = where.x;
  hints.y = where.y;
  XSetWMNormalHints(display, window, &hints);
  // Chosen before mapping so the first Expose is not missed. The button and key masks supply the
  // events wait_for_click and wait_for_text look for.
  XSelectInput(display, window, ExposureMask | ButtonPressMask | KeyPressMask | StructureNotifyMask);
  XMapWindow(display, window);
  XSync(display, False);
  const auto deadline = std::chrono::steady_clock::now() + kXvfbStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    XEvent event;
    // Removes only a matching event and does not block; clicks and keys stay queued for the later
    // waits.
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
  // XGetGeometry gives a position relative to the parent, which is the manager's frame once the
  // window is framed. This call replaces x and y with the position on the root window: a window at
  // 1,20 inside a frame whose origin is at 100,50 gives 101,70.
  XTranslateCoordinates(state_->display, state_->window, root, 0, 0, &x, &y, &child);
  return {x, y, static_cast<int>(width), static_cast<int>(height)};
}

// The position is relative to the window's own corner. Presses of other buttons are taken off the
// queue and dropped, while a left click queued before the call still counts.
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

// count is in bytes of XLookupString's output, not key presses: Shift alone adds nothing. On
// timeout the text gathered so far is returned, which may be shorter than count.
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
      // Skips the pause so keys already queued are read without a delay between them.
      continue;
    }
    pause();
  }
  return text;
}

}  // namespace vexo::test

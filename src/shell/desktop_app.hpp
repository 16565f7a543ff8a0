#pragma once
// The desktop's behaviour above the window system: setting up the main window, tray and shortcut; the tray
// menu; the prompt window's toggle; a later start's hand-over; saving the geometry, hiding on close and
// passing dropped files to the page; keeping the main window on the local UI and sending every other address
// to the system browser. All of it runs on the event loop's thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "platform/url_opener.hpp"
#include "shell/desktop_shell.hpp"
#include "shell/window_state.hpp"

namespace vexo::shell {

inline constexpr std::string_view kPromptShortcut = "<Ctrl><Shift>space";
inline constexpr std::string_view kTrayTooltip = "Vexo \u2014 Running";
inline constexpr std::string_view kHelpUrl = "https://vexo.corvanet.dev/docs";
inline constexpr std::string_view kFeedbackUrl = "https://code.corvanet.dev/vexo/issues";
inline constexpr std::string_view kCheckUpdateScript = "if(window.__VEXO_CHECK_UPDATE__)window.__VEXO_CHECK_UPDATE__()";
inline constexpr std::string_view kDragEnterScript = "if(window.__VEXO_DRAG_ENTER__)window.__VEXO_DRAG_ENTER__()";
inline constexpr std::string_view kDragLeaveScript = "if(window.__VEXO_DRAG_LEAVE__)window.__VEXO_DRAG_LEAVE__()";

// The tray menu, in order (separators have an empty id).
std::vector<MenuItem> tray_menu();

// The drop script for the dropped paths: the insert hook called with a compact JSON array of the paths that
// are valid UTF-8, in order.
std::string drop_script(const std::vector<std::string>& paths);

// A local page telling the user that the server did not start, with the reason.
std::string server_error_page(std::string_view error);

class DesktopApp {
 public:
  // port: the configured port the windows load from; server_error: set when this process's own server failed
  // (the windows then show a local error page instead of whatever listens on the port).
  DesktopApp(DesktopShell& shell, std::shared_ptr<platform::UrlOpener> opener, common::Clock& clock, std::uint16_t port,
             std::optional<std::string> server_error = std::nullopt);

  // Creates the main window (saved geometry or 1280x860, at least 800x600, hidden), places it, marks the
  // geometry as restored, shows it, builds the tray and registers the shortcut (a refusal is a WARN only).
  std::expected<void, std::string> setup(const std::optional<WindowState>& saved);

  std::string ui_url() const;

  void on_menu_event(std::string_view id);
  // The tray's secondary activation (a middle click): the main window comes forward.
  void on_tray_activate();
  // A press of the shortcut: toggles the prompt window, creating it centred on first use.
  void on_shortcut_pressed();
  void on_second_instance();

  void on_window_moved_or_resized(std::string_view label);
  // The close request is always cancelled: the geometry is saved and the window hidden.
  void on_close_requested(std::string_view label);
  void on_drag_enter(std::string_view label);
  void on_drag_leave(std::string_view label);
  void on_drop(std::string_view label, const std::vector<std::string>& paths);

  // Whether the main window may load the address (host exactly localhost or 127.0.0.1); any other address is
  // opened in the browser instead.
  bool on_main_navigation(std::string_view url);
  // A page's request for a new window: opened in the browser, no window created.
  void open_url_handler(std::string_view url);
  // Hands the address to the system browser, unless it is the same as the last one within 2 s, or its
  // scheme is not one the opener takes (WARN).
  void open_external_url(std::string_view url);

  bool window_restored() const { return window_restored_.load(); }

 private:
  void bring_forward(std::string_view label);
  void save_geometry(std::string_view label);
  std::optional<std::string> local_page() const;

  DesktopShell& shell_;
  std::shared_ptr<platform::UrlOpener> opener_;
  common::Clock& clock_;
  const std::uint16_t port_;
  const std::optional<std::string> server_error_;
  std::atomic<bool> window_restored_{false};
  std::mutex last_opened_mutex_;
  std::optional<std::pair<std::string, common::Clock::TimePoint>> last_opened_;
};

}  // namespace vexo::shell

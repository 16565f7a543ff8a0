/*
 * Turns events from the window system into window, tray and browser actions. The constructor only
 * stores its parts; setup builds the main window first, then the tray and the shortcut, and
 * afterwards the on_ methods react to events by calling the shell with a window label. Both
 * windows load their page from the same local port, or show the same error page when a server
 * error was given. Addresses that leave the local UI, the help and feedback entries and new-window
 * requests all end in open_external_url, which shares one record of the last address between them.
 */
#include "shell/desktop_app.hpp"

#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "common/text.hpp"
#include "common/web_text.hpp"
#include "shell/server_thread.hpp"

namespace vexo::shell {

namespace {

constexpr double kDefaultWidth = 1280;
constexpr double kDefaultHeight = 860;
constexpr double kMinWidth = 800;
constexpr double kMinHeight = 600;
constexpr double kPromptWidth = 600;
constexpr double kPromptHeight = 80;
// Measured from the last address that was not suppressed. With one address requested at 0, 1500
// and 2500 ms, the second request is dropped and the third goes through, because a dropped request
// does not restart the window.
constexpr std::chrono::milliseconds kRepeatedOpenWindow{2000};

// The host of an address: between "//" and the next "/", "?" or "#", without user info and port.
std::optional<std::string_view> url_host(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(scheme_end + 3);
  // Cutting at the path, query or fragment comes first, so an "@" or ":" further along the address
  // cannot be taken for user info or a port.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // An IPv6 host is full of colons, so it is returned with its brackets before the port is cut:
  // "[::1]:80" gives "[::1]".
  if (rest.starts_with('[')) return rest.substr(0, rest.find(']') + 1);
  rest = rest.substr(0, rest.find(':'));
  if (rest.empty()) return std::nullopt;
  return rest;
}

}  // namespace

std::vector<MenuItem> tray_menu() {
  return {{"show", "Show Vexo"},
          {"hide", "Hide"},
          {"", ""},
          {"check_update", "Check for Updates..."},
          {"help", "Help & Documentation"},
          {"feedback", "Send Feedback"},
          {"", ""},
          {"quit", "Quit Vexo"}};
}

std::string drop_script(const std::vector<std::string>& paths) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& path : paths) {
    // A JSON dump throws on invalid UTF-8, so such a path is left out rather than losing the whole
    // drop. If none is left the hook still gets an empty array.
    if (common::text::is_valid_utf8(path)) list.push_back(path);
  }
  return "if(window.__VEXO_INSERT_FILES__)window.__VEXO_INSERT_FILES__(" + list.dump() + ")";
}

std::string server_error_page(std::string_view error) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Vexo</title></head>"
         "<body style=\"font-family:sans-serif;margin:3em\"><h1>Vexo could not start its server</h1><p>" +
         common::html_escape(error) + "</p><p>Quit Vexo from the tray menu and start it again.</p></body></html>";
}

DesktopApp::DesktopApp(DesktopShell& shell, std::shared_ptr<platform::UrlOpener> opener, common::Clock& clock,
                       std::uint16_t port, std::optional<std::string> server_error)
    : shell_(shell), opener_(std::move(opener)), clock_(clock), port_(port), server_error_(std::move(server_error)) {}

// The host must stay one that on_main_navigation accepts, or the main window would refuse its own
// page.
std::string DesktopApp::ui_url() const { return "http://localhost:" + std::to_string(port_); }

std::optional<std::string> DesktopApp::local_page() const {
  if (!server_error_) return std::nullopt;
  return server_error_page(*server_error_);
}

std::expected<void, std::string> DesktopApp::setup(const std::optional<WindowState>& saved) {
  WindowOptions main;
  main.label = std::string(kMainWindow);
  main.url = ui_url();
  // Without a server error this is empty and the window loads the url.
  main.html = local_page();
  main.width = saved ? saved->width : kDefaultWidth;
  main.height = saved ? saved->height : kDefaultHeight;
  main.min_width = kMinWidth;
  main.min_height = kMinHeight;
  main.guarded_navigation = true;
  if (auto created = shell_.create_window(main); !created) return created;
  // The window is still hidden here, so the user does not see it jump to its saved place.
  if (saved) shell_.set_position(kMainWindow, saved->x, saved->y);
  // Until this is set, on_window_moved_or_resized ignores its events, so the moves and resizes of
  // creation and placement cannot overwrite the saved geometry.
  window_restored_.store(true);
  shell_.show(kMainWindow);
  // Closing a window only hides it, so the tray holds the entries that show it again or quit. A
  // failure here therefore fails setup, although the window is already shown, while a refused
  // shortcut does not.
  if (auto tray = shell_.create_tray(tray_menu(), std::string(kTrayTooltip)); !tray) return tray;
  if (auto shortcut = shell_.register_shortcut(std::string(kPromptShortcut)); !shortcut) {
    VLOG_WARN(kShellTarget, "Failed to register the prompt shortcut: " + shortcut.error());
  }
  return {};
}

// A window can be minimized, hidden or merely behind others; the three calls cover each case, with
// focus last, once there is something to focus.
void DesktopApp::bring_forward(std::string_view label) {
  if (!shell_.has_window(label)) return;
  shell_.unminimize(label);
  shell_.show(label);
  shell_.focus(label);
}

void DesktopApp::on_menu_event(std::string_view id) {
  if (id == "show") {
    bring_forward(kMainWindow);
  } else if (id == "hide") {
    if (shell_.has_window(kMainWindow)) shell_.hide(kMainWindow);
  } else if (id == "check_update") {
    if (!shell_.has_window(kMainWindow)) return;
    bring_forward(kMainWindow);
    shell_.run_script(kMainWindow, std::string(kCheckUpdateScript));
  } else if (id == "help") {
    open_external_url(kHelpUrl);
  } else if (id == "feedback") {
    open_external_url(kFeedbackUrl);
  } else if (id == "quit") {
    // An id that matches no branch, such as a separator's empty one, does nothing.
    shell_.quit(0);
  }
}

void DesktopApp::on_tray_activate() { bring_forward(kMainWindow); }

void DesktopApp::on_second_instance() { bring_forward(kMainWindow); }

void DesktopApp::on_shortcut_pressed() {
  if (shell_.has_window(kPromptWindow)) {
    // An unknown visibility counts as hidden, so the press shows the window instead of doing
    // nothing useful.
    if (shell_.is_visible(kPromptWindow).value_or(false)) {
      shell_.hide(kPromptWindow);
    } else {
      shell_.show(kPromptWindow);
      shell_.focus(kPromptWindow);
    }
    return;
  }
  WindowOptions prompt;
  prompt.label = std::string(kPromptWindow);
  prompt.url = ui_url() + "/prompt";
  prompt.html = local_page();
  prompt.width = kPromptWidth;
  prompt.height = kPromptHeight;
  prompt.centered = true;
  prompt.decorated = false;
  prompt.resizable = false;
  prompt.always_on_top = true;
  prompt.visible = true;
  if (auto created = shell_.create_window(prompt); !created) {
    VLOG_WARN(kShellTarget, "Failed to create prompt window: " + created.error());
    return;
  }
  shell_.focus(kPromptWindow);
}

void DesktopApp::save_geometry(std::string_view label) {
  // Nothing is written when the window has no geometry or when it does not convert to a logical
  // state; what was saved before then stays.
  const auto geometry = shell_.geometry(label);
  if (!geometry) return;
  if (const auto state = logical_window_state(*geometry)) save_window_state(*state);
}

void DesktopApp::on_window_moved_or_resized(std::string_view label) {
  if (!window_restored_.load()) return;
  // A minimized or maximized window does not have the size the user chose for normal use, so that
  // size is kept. An unanswered question counts as no.
  if (shell_.is_minimized(label).value_or(false) || shell_.is_maximized(label).value_or(false)) return;
  save_geometry(label);
}

void DesktopApp::on_close_requested(std::string_view label) {
  save_geometry(label);
  shell_.hide(label);
}

void DesktopApp::on_drag_enter(std::string_view label) { shell_.run_script(label, std::string(kDragEnterScript)); }

void DesktopApp::on_drag_leave(std::string_view label) { shell_.run_script(label, std::string(kDragLeaveScript)); }

void DesktopApp::on_drop(std::string_view label, const std::vector<std::string>& paths) {
  shell_.run_script(label, drop_script(paths));
}

bool DesktopApp::on_main_navigation(std::string_view url) {
  const auto host = url_host(url);
  if (host && (*host == "localhost" || *host == "127.0.0.1")) return true;
  open_external_url(url);
  // The window stays where it is even when open_external_url drops or refuses the address.
  return false;
}

void DesktopApp::open_url_handler(std::string_view url) { open_external_url(url); }

void DesktopApp::open_external_url(std::string_view url) {
  // Held to the end, so comparing with the last address and recording the new one is a single step
  // for concurrent callers.
  std::lock_guard lock(last_opened_mutex_);
  const auto now = clock_.steady_now();
  if (last_opened_ && last_opened_->first == url && now - last_opened_->second < kRepeatedOpenWindow) {
    VLOG_DEBUG(kShellTarget, "Suppressed duplicate open for: " + std::string(url));
    return;
  }
  // Recorded before the scheme check, so a refused address that repeats within the window is
  // dropped quietly instead of warning again.
  last_opened_ = std::make_pair(std::string(url), now);
  if (!platform::is_openable_url(url)) {
    VLOG_WARN(kShellTarget, "Refusing to open an address of an unsupported scheme: " + std::string(url));
    return;
  }
  VLOG_INFO(kShellTarget, "Opening external URL in browser: " + std::string(url));
  (void)opener_->open(std::string(url));
}

}  // namespace vexo::shell

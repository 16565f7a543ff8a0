/*
 * Lets desktop logic run without a display: the code under test calls the interface, and the test
 * reads the public fields afterwards or sets them beforehand. Requests add a line to calls in the
 * order they arrive; most requests on a window then go through set, which changes the record with
 * that label. Queries read the records and leave calls alone. State changes take effect only after
 * create_window has made the record. Nothing is locked, so calls and checks belong on one thread.
 */
#pragma once
// A DesktopShell that keeps windows as records and logs every request, for the desktop logic's tests; and a
// URL opener that records what it was handed.
#include <map>
#include <string>
#include <vector>

#include "platform/url_opener.hpp"
#include "shell/desktop_shell.hpp"
#include "support/recording_url_opener.hpp"

namespace vexo::test {

class FakeDesktopShell final : public shell::DesktopShell {
 public:
  struct Window {
    shell::WindowOptions options;
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    // Filled in by the test itself; set_position doesn't touch it.
    std::optional<shell::PhysicalGeometry> geometry;
    std::vector<std::string> scripts;
  };

  // The transparent comparator lets find and contains take a string_view without building a
  // string.
  std::map<std::string, Window, std::less<>> windows;
  std::vector<std::string> calls;  // "create main", "show main", "tray", "shortcut <Ctrl>...", "quit 0", ...
  std::vector<shell::MenuItem> tray_menu;
  std::string tray_tooltip;
  std::optional<std::string> refuse_shortcut;  // the error register_shortcut gives, when set
  std::optional<std::string> refuse_window;    // the error create_window gives, when set

  std::expected<void, std::string> create_window(const shell::WindowOptions& options) override {
    // Logged before the refusal, so a failed attempt shows up in calls too.
    calls.push_back("create " + options.label);
    if (refuse_window) return std::unexpected(*refuse_window);
    Window window;
    window.options = options;
    window.visible = options.visible;
    // A second window with the same label replaces the first record, including its flags and
    // scripts.
    windows[options.label] = std::move(window);
    return {};
  }
  bool has_window(std::string_view label) const override { return windows.contains(label); }
  std::optional<bool> is_visible(std::string_view label) const override {
    const auto* window = find(label);
    // An unknown label gives nullopt, which callers can tell from false for a hidden window.
    return window ? std::optional<bool>(window->visible) : std::nullopt;
  }
  std::optional<bool> is_minimized(std::string_view label) const override {
    const auto* window = find(label);
    return window ? std::optional<bool>(window->minimized) : std::nullopt;
  }
  std::optional<bool> is_maximized(std::string_view label) const override {
    const auto* window = find(label);
    return window ? std::optional<bool>(window->maximized) : std::nullopt;
  }
  std::optional<shell::PhysicalGeometry> geometry(std::string_view label) const override {
    const auto* window = find(label);
    // Here nullopt has two causes: no such window, or a window whose geometry was not set.
    return window ? window->geometry : std::nullopt;
  }
  void set_position(std::string_view label, double x, double y) override {
    // to_string writes six decimals: 10 and 20 for "main" are logged as "position main
    // 10.000000,20.000000".
    calls.push_back("position " + std::string(label) + " " + std::to_string(x) + "," + std::to_string(y));
  }
  void show(std::string_view label) override {
    set(label, "show", [](Window& w) { w.visible = true; });
  }
  void hide(std::string_view label) override {
    set(label, "hide", [](Window& w) { w.visible = false; });
  }
  void unminimize(std::string_view label) override {
    set(label, "unminimize", [](Window& w) { w.minimized = false; });
  }
  void focus(std::string_view label) override {
    set(label, "focus", [](Window&) {});
  }
  // calls gets just "script <label>"; the text goes to the window's scripts and is dropped when
  // there is no such window.
  void run_script(std::string_view label, const std::string& script) override {
    set(label, "script", [&](Window& w) { w.scripts.push_back(script); });
  }
  std::expected<void, std::string> create_tray(const std::vector<shell::MenuItem>& menu,
                                               const std::string& tooltip) override {
    calls.push_back("tray");
    tray_menu = menu;
    tray_tooltip = tooltip;
    return {};
  }
  std::expected<void, std::string> register_shortcut(const std::string& accelerator) override {
    calls.push_back("shortcut " + accelerator);
    if (refuse_shortcut) return std::unexpected(*refuse_shortcut);
    return {};
  }
  // Returns to the caller, so code after a quit request still runs in a test.
  void quit(int exit_code) override { calls.push_back("quit " + std::to_string(exit_code)); }

 private:
  const Window* find(std::string_view label) const {
    const auto found = windows.find(label);
    return found == windows.end() ? nullptr : &found->second;
  }
  template <class Change>
  void set(std::string_view label, const std::string& what, Change change) {
    calls.push_back(what + " " + std::string(label));
    // Uses find because operator[] would create the window, and has_window would then report it.
    const auto found = windows.find(label);
    if (found != windows.end()) change(found->second);
  }
};

}  // namespace vexo::test

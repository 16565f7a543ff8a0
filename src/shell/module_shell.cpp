/*
 * Carries the desktop's window requests across a table of C functions and brings the module's
 * events back to the app. On the way out, labels, options and menu entries become null-terminated
 * strings borrowed for the length of one call, and the integer results and error text become
 * optional and expected values. On the way back, the module hands each callback the context
 * pointer from desktop_events, and the callback turns it into the DesktopApp again. The shell
 * holds no window state of its own, so each question goes to the module afresh.
 */
#include "shell/module_shell.hpp"

#include <array>
#include <filesystem>
#include <span>

#include "common/embedded.hpp"
#include "common/fs.hpp"
#include "common/text.hpp"
#include "config/data_dir.hpp"

namespace vexo::shell {

std::span<const common::embedded::File> tray_icon_files();

namespace {

// Large enough for any message the module writes.
using ErrorText = std::array<char, 512>;

// The module answers in three states: -1 becomes nothing, 0 becomes false and 1 becomes true. The
// negative test must come first, or an unanswerable question would read as true.
std::optional<bool> module_answer(int answer) {
  if (answer < 0) return std::nullopt;
  return answer != 0;
}

// A string_view need not end in a null character, so the label is copied. The temporary lives to
// the end of the calling expression, which keeps its c_str() valid during the module call.
std::string module_label(std::string_view label) { return std::string(label); }

// The tray icon as a file an indicator host can load: <data dir>/icons/vexo-tray.png.
std::optional<std::filesystem::path> tray_icon_dir() {
  const auto png = common::embedded::read(tray_icon_files(), "tray.png");
  auto data = config::data_dir();
  // Each failure here leads to nothing rather than an error, and create_tray then passes a null
  // directory and still asks for the tray.
  if (!png || !data) return std::nullopt;
  const auto dir = *data / "icons";
  if (!common::fs::create_private_directories(dir)) return std::nullopt;
  if (!common::fs::write_file_atomic(dir / "vexo-tray.png", *png)) return std::nullopt;
  // The directory is returned, not the file, because that is what the module receives.
  return dir;
}

// Valid only for the pointer that desktop_events stored, since the cast cannot check the type.
DesktopApp& app_of(void* context) { return *static_cast<DesktopApp*>(context); }

}  // namespace

std::expected<void, std::string> ModuleShell::create_window(const WindowOptions& options) {
  // The struct borrows its text from options, which outlives the call. A null html means no local
  // page, which stays distinct from an empty one.
  const VexoWindowOptions plain{.label = options.label.c_str(),
                                .url = options.url.c_str(),
                                .html = options.html ? options.html->c_str() : nullptr,
                                .title = options.title.c_str(),
                                .width = options.width,
                                .height = options.height,
                                .min_width = options.min_width,
                                .min_height = options.min_height,
                                .centered = options.centered,
                                .decorated = options.decorated,
                                .resizable = options.resizable,
                                .always_on_top = options.always_on_top,
                                .visible = options.visible,
                                .guarded_navigation = options.guarded_navigation};
  // Zero-filled, so a failure that writes no text still reads as an empty string.
  ErrorText error{};
  if (module_.create_window(&plain, error.data(), error.size()) != 0) return std::unexpected(error.data());
  return {};
}

bool ModuleShell::has_window(std::string_view label) const {
  return module_.has_window(module_label(label).c_str()) != 0;
}

std::optional<bool> ModuleShell::is_visible(std::string_view label) const {
  return module_answer(module_.is_visible(module_label(label).c_str()));
}

std::optional<bool> ModuleShell::is_minimized(std::string_view label) const {
  return module_answer(module_.is_minimized(module_label(label).c_str()));
}

std::optional<bool> ModuleShell::is_maximized(std::string_view label) const {
  return module_answer(module_.is_maximized(module_label(label).c_str()));
}

std::optional<PhysicalGeometry> ModuleShell::geometry(std::string_view label) const {
  VexoWindowGeometry found{};
  // Zero means no answer here, whereas zero from create_window, create_tray and register_shortcut
  // means success.
  if (module_.geometry(module_label(label).c_str(), &found) == 0) return std::nullopt;
  return PhysicalGeometry{.scale = found.scale,
                          .outer_x = found.outer_x,
                          .outer_y = found.outer_y,
                          .inner_width = found.inner_width,
                          .inner_height = found.inner_height};
}

void ModuleShell::set_position(std::string_view label, double x, double y) {
  module_.set_position(module_label(label).c_str(), x, y);
}

void ModuleShell::show(std::string_view label) { module_.show(module_label(label).c_str()); }
void ModuleShell::hide(std::string_view label) { module_.hide(module_label(label).c_str()); }
void ModuleShell::unminimize(std::string_view label) { module_.unminimize(module_label(label).c_str()); }
void ModuleShell::focus(std::string_view label) { module_.focus(module_label(label).c_str()); }

void ModuleShell::run_script(std::string_view label, const std::string& script) {
  // The script travels with its length, while the label relies on its terminator.
  module_.run_script(module_label(label).c_str(), script.data(), script.size());
}

std::expected<void, std::string> ModuleShell::create_tray(const std::vector<MenuItem>& menu,
                                                          const std::string& tooltip) {
  std::vector<VexoMenuItem> items;
  // The entries point into the strings of menu, so menu must stay unchanged until the module
  // returns.
  for (const auto& item : menu) items.push_back(VexoMenuItem{item.id.c_str(), item.text.c_str()});
  const auto icon_dir = tray_icon_dir();
  ErrorText error{};
  if (module_.create_tray(items.data(), items.size(), tooltip.c_str(), icon_dir ? icon_dir->c_str() : nullptr,
                          error.data(), error.size()) != 0) {
    return std::unexpected(error.data());
  }
  return {};
}

std::expected<void, std::string> ModuleShell::register_shortcut(const std::string& accelerator) {
  ErrorText error{};
  if (module_.register_shortcut(accelerator.c_str(), error.data(), error.size()) != 0) {
    return std::unexpected(error.data());
  }
  return {};
}

void ModuleShell::quit(int exit_code) { module_.quit(exit_code); }

VexoDesktopEvents desktop_events(DesktopApp& app) {
  // The lambdas capture nothing, which lets them become plain function pointers; the app can reach
  // them only through context. Dropped paths are copied into strings before the handler sees them.
  return VexoDesktopEvents{
      .context = &app,
      .close_requested = [](void* context, const char* label) { app_of(context).on_close_requested(label); },
      .moved_or_resized = [](void* context, const char* label) { app_of(context).on_window_moved_or_resized(label); },
      .drag_entered = [](void* context, const char* label) { app_of(context).on_drag_enter(label); },
      .drag_left = [](void* context, const char* label) { app_of(context).on_drag_leave(label); },
      .dropped = [](void* context, const char* label, const char* const* paths,
                    size_t count) { app_of(context).on_drop(label, std::vector<std::string>(paths, paths + count)); },
      .navigation_allowed = [](void* context, const char* url) -> int {
        return app_of(context).on_main_navigation(url) ? 1 : 0;
      },
      .new_window_requested = [](void* context, const char* url) { app_of(context).open_url_handler(url); },
      .menu_chosen = [](void* context, const char* id) { app_of(context).on_menu_event(common::text::trim(id)); },
      .shortcut_pressed = [](void* context) { app_of(context).on_shortcut_pressed(); },
  };
}

}  // namespace vexo::shell

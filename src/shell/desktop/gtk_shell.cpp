#include "shell/desktop/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <keybinder.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <filesystem>

#include "common/embedded.hpp"
#include "common/fs.hpp"
#include "common/text.hpp"
#include "config/data_dir.hpp"
#include "platform/env.hpp"

namespace vexo::shell::desktop {

std::span<const common::embedded::File> embedded_files();

namespace {

using Window = GtkShell::Window;

constexpr guint kDragLeaveDelayMs = 100;
constexpr guint kMenuHookPollMs = 200;

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->shell->app().on_close_requested(window->label);
  return TRUE;
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->shell->app().on_window_moved_or_resized(window->label);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  window->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* window = static_cast<Window*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string address = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    window->shell->app().open_url_handler(address);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // The local error page is loaded as about:blank.
  if (address == "about:blank" || !window->guarded) return FALSE;
  if (window->shell->app().on_main_navigation(address)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Drags are the page hooks' business: WebKit never sees them, so a dropped file never replaces the page.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (window->leave_timer != 0) {
    g_source_remove(window->leave_timer);
    window->leave_timer = 0;
  }
  if (!window->drag_inside) {
    window->drag_inside = true;
    window->shell->app().on_drag_enter(window->label);
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* window = static_cast<Window*>(data);
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK also reports a leave right before a drop: only a leave that no drop follows counts.
  if (window->leave_timer != 0) g_source_remove(window->leave_timer);
  window->leave_timer = g_timeout_add(
      kDragLeaveDelayMs,
      [](gpointer pending) -> gboolean {
        auto* left = static_cast<Window*>(pending);
        left->leave_timer = 0;
        if (left->drag_inside) {
          left->drag_inside = false;
          left->shell->app().on_drag_leave(left->label);
        }
        return G_SOURCE_REMOVE;
      },
      window);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (window->leave_timer != 0) {
    g_source_remove(window->leave_timer);
    window->leave_timer = 0;
  }
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                  guint time, gpointer data) {
  auto* window = static_cast<Window*>(data);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  window->drag_inside = false;
  window->shell->app().on_drop(window->label, paths);
  gtk_drag_finish(context, TRUE, FALSE, time);
}

void on_menu_item(GtkMenuItem*, gpointer data) {
  auto* entry = static_cast<GtkShell::MenuEntry*>(data);
  entry->shell->app().on_menu_event(entry->id);
}

void on_shortcut(const char*, void* data) { static_cast<GtkShell*>(data)->app().on_shortcut_pressed(); }

// The tray icon as a file an indicator host can load: <data dir>/icons/vexo-tray.png.
std::optional<std::filesystem::path> tray_icon_dir() {
  const auto png = common::embedded::read(embedded_files(), "tray.png");
  auto data = config::data_dir();
  if (!png || !data) return std::nullopt;
  const auto dir = *data / "icons";
  if (!common::fs::create_private_directories(dir)) return std::nullopt;
  if (!common::fs::write_file_atomic(dir / "vexo-tray.png", *png)) return std::nullopt;
  return dir;
}

}  // namespace

GtkShell::~GtkShell() {
  if (menu_hook_timer_ != 0) g_source_remove(menu_hook_timer_);
  if (!accelerator_.empty()) keybinder_unbind(accelerator_.c_str(), on_shortcut);
  for (auto& [label, window] : windows_) {
    if (window->leave_timer != 0) g_source_remove(window->leave_timer);
    gtk_widget_destroy(window->widget);
  }
  if (indicator_ != nullptr) g_object_unref(indicator_);
}

int GtkShell::run_loop() {
  // A hook for tests on desktops without a tray host: a menu id written to this file is chosen as if clicked.
  if (auto hook = platform::env::var("VEXO_TRAY_MENU_HOOK"); hook && !hook->empty()) {
    menu_hook_path_ = *hook;
    menu_hook_timer_ = g_timeout_add(
        kMenuHookPollMs,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<GtkShell*>(data);
          if (auto id = common::fs::read_file(self->menu_hook_path_)) {
            std::error_code ignored;
            std::filesystem::remove(self->menu_hook_path_, ignored);
            self->app().on_menu_event(common::text::trim(*id));
          }
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  gtk_main();
  return exit_code_;
}

GtkShell::Window* GtkShell::find(std::string_view label) const {
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.get();
}

std::expected<void, std::string> GtkShell::create_window(const WindowOptions& options) {
  auto window = std::make_unique<Window>();
  window->label = options.label;
  window->shell = this;
  window->guarded = options.guarded_navigation;
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (widget == nullptr) return std::unexpected(std::string("cannot create a window"));
  GtkWindow* gtk_window = GTK_WINDOW(widget);
  gtk_window_set_title(gtk_window, options.title.c_str());
  gtk_window_set_default_size(gtk_window, static_cast<int>(options.width), static_cast<int>(options.height));
  if (options.min_width > 0 || options.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(options.min_width);
    hints.min_height = static_cast<int>(options.min_height);
    gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(gtk_window, options.decorated);
  gtk_window_set_resizable(gtk_window, options.resizable);
  gtk_window_set_keep_above(gtk_window, options.always_on_top);
  if (options.centered) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);

  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  if (!options.resizable) {
    gtk_widget_set_size_request(GTK_WIDGET(view), static_cast<int>(options.width), static_cast<int>(options.height));
  }
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
  window->widget = widget;
  window->view = view;
  Window* raw = window.get();
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), raw);
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), raw);
  g_signal_connect(widget, "window-state-event", G_CALLBACK(on_window_state), raw);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), raw);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), raw);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), raw);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), raw);
  windows_.insert_or_assign(options.label, std::move(window));

  if (options.html) {
    webkit_web_view_load_html(view, options.html->c_str(), "about:blank");
  } else {
    webkit_web_view_load_uri(view, options.url.c_str());
  }
  gtk_widget_show(GTK_WIDGET(view));
  if (options.visible) gtk_widget_show(widget);
  return {};
}

bool GtkShell::has_window(std::string_view label) const { return find(label) != nullptr; }

std::optional<bool> GtkShell::is_visible(std::string_view label) const {
  const auto* window = find(label);
  if (window == nullptr) return std::nullopt;
  return gtk_widget_get_visible(window->widget) != FALSE;
}

std::optional<bool> GtkShell::is_minimized(std::string_view label) const {
  const auto* window = find(label);
  if (window == nullptr) return std::nullopt;
  return window->minimized;
}

std::optional<bool> GtkShell::is_maximized(std::string_view label) const {
  const auto* window = find(label);
  if (window == nullptr) return std::nullopt;
  return window->maximized;
}

std::optional<PhysicalGeometry> GtkShell::geometry(std::string_view label) const {
  const auto* window = find(label);
  if (window == nullptr) return std::nullopt;
  // GTK reports logical pixels; the physical ones are those times the window's scale. The outer position is
  // the frame's, as the window manager placed it.
  GdkWindow* gdk_window = gtk_widget_get_window(window->widget);
  if (gdk_window == nullptr) return std::nullopt;
  const double scale = gtk_widget_get_scale_factor(window->widget);
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk_window, &frame);
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window->widget), &width, &height);
  if (window->minimized) width = height = 0;
  return PhysicalGeometry{.scale = scale,
                          .outer_x = frame.x * scale,
                          .outer_y = frame.y * scale,
                          .inner_width = width * scale,
                          .inner_height = height * scale};
}

void GtkShell::set_position(std::string_view label, double x, double y) {
  if (auto* window = find(label)) gtk_window_move(GTK_WINDOW(window->widget), static_cast<int>(x), static_cast<int>(y));
}

void GtkShell::show(std::string_view label) {
  if (auto* window = find(label)) gtk_widget_show(window->widget);
}

void GtkShell::hide(std::string_view label) {
  if (auto* window = find(label)) gtk_widget_hide(window->widget);
}

void GtkShell::unminimize(std::string_view label) {
  if (auto* window = find(label)) gtk_window_deiconify(GTK_WINDOW(window->widget));
}

void GtkShell::focus(std::string_view label) {
  if (auto* window = find(label)) gtk_window_present(GTK_WINDOW(window->widget));
}

void GtkShell::run_script(std::string_view label, const std::string& script) {
  if (auto* window = find(label)) {
    webkit_web_view_evaluate_javascript(window->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

std::expected<void, std::string> GtkShell::create_tray(const std::vector<MenuItem>& menu, const std::string& tooltip) {
  indicator_ = app_indicator_new("dev.corvanet.vexo", "vexo-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator_ == nullptr) return std::unexpected(std::string("cannot create the tray icon"));
  if (auto dir = tray_icon_dir()) {
    // Without a tray host the indicator falls back to a status icon, which looks for this folder in GTK's icon
    // search path and, when it is not there, reads on past the end of that list (a crash in a loop callback).
    // Putting the folder there first ends its search inside the list; it would append the folder anyway.
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), dir->c_str());
    app_indicator_set_icon_theme_path(indicator_, dir->c_str());
    app_indicator_set_icon_full(indicator_, "vexo-tray", tooltip.c_str());
  }
  app_indicator_set_title(indicator_, tooltip.c_str());
  menu_ = gtk_menu_new();
  GtkWidget* show_item = nullptr;
  for (const auto& item : menu) {
    if (item.id.empty()) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    auto& entry = menu_entries_.emplace_back(std::make_unique<MenuEntry>(MenuEntry{this, item.id}));
    g_signal_connect(widget, "activate", G_CALLBACK(on_menu_item), entry.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
    if (item.id == "show") show_item = widget;
  }
  gtk_widget_show_all(menu_);
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  // The indicator has no click of its own: a click opens the menu, a middle click activates "show".
  if (show_item != nullptr) app_indicator_set_secondary_activate_target(indicator_, show_item);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

std::expected<void, std::string> GtkShell::register_shortcut(const std::string& accelerator) {
  keybinder_init();
  if (!keybinder_supported()) return std::unexpected("global shortcuts are not supported on this display");
  if (!keybinder_bind(accelerator.c_str(), on_shortcut, this)) {
    return std::unexpected(accelerator + " is held by another program");
  }
  accelerator_ = accelerator;
  return {};
}

void GtkShell::quit(int exit_code) {
  exit_code_ = exit_code;
  gtk_main_quit();
}

}  // namespace vexo::shell::desktop

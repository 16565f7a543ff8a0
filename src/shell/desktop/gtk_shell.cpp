/*
 * Carries out window, tray and shortcut requests on GTK and turns GTK's and WebKit's signals into
 * calls on the VexoDesktopEvents table. create_window() connects the signals with a pointer to the
 * heap-held Window, whose address stays the same in the map, so the handlers find the label and
 * the shell again. The handlers keep the minimized, maximized and drag state there, and the
 * queries read it back. Requests look a window up by label; an unknown label does nothing or gives
 * an empty answer. run_loop() blocks in the GTK loop until quit() stores the exit code and ends
 * it.
 */
#include "shell/desktop/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <keybinder.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vexo::shell::desktop {

namespace {

using Window = GtkShell::Window;

constexpr guint kDragLeaveDelayMs = 100;
constexpr guint kMenuHookPollMs = 200;

// Reports the close request only. Returning TRUE stops GTK's default handling, which would destroy
// the window, so the window stays until the shell is asked to hide it or is itself destroyed.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  const auto& events = window->shell->events();
  events.close_requested(events.context, window->label.c_str());
  return TRUE;
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  const auto& events = window->shell->events();
  events.moved_or_resized(events.context, window->label.c_str());
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  window->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

// Decides navigations and new windows; other decisions, such as those on responses, get FALSE and
// so WebKit's default. A new-window request is reported and ignored whether or not the window is
// guarded, so no second web view opens. In a guarded window a navigation goes on only if
// navigation_allowed() returns non-zero; for an unguarded one the event is not asked.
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
  const auto& events = window->shell->events();
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    events.new_window_requested(events.context, address.c_str());
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // The local error page is loaded as about:blank.
  if (address == "about:blank" || !window->guarded) return FALSE;
  if (events.navigation_allowed(events.context, address.c_str()) != 0) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Drags are the page hooks' business: WebKit never sees them, so a dropped file never replaces the page.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // Motion means the drag is still over the page, so a pending leave is withdrawn. drag_inside
  // then keeps drag_entered to one call per visit, although motion is signalled again and again.
  if (window->leave_timer != 0) {
    g_source_remove(window->leave_timer);
    window->leave_timer = 0;
  }
  if (!window->drag_inside) {
    window->drag_inside = true;
    const auto& events = window->shell->events();
    events.drag_entered(events.context, window->label.c_str());
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // This signal has no return value that could end it as TRUE does in on_drag_motion(), so the
  // emission is stopped by name to keep WebKit's own handler out.
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK also reports a leave right before a drop: only a leave that no drop follows counts.
  if (window->leave_timer != 0) g_source_remove(window->leave_timer);
  // A leave at 0 ms is due at 100 ms: a drop at 5 ms removes the timer in on_drag_drop() and no
  // drag_left goes out, while without a drop or new motion the callback reports it.
  window->leave_timer = g_timeout_add(
      kDragLeaveDelayMs,
      [](gpointer pending) -> gboolean {
        auto* left = static_cast<Window*>(pending);
        // Cleared because G_SOURCE_REMOVE ends this source; a kept id would later be given to
        // g_source_remove() for a source that is gone.
        left->leave_timer = 0;
        if (left->drag_inside) {
          left->drag_inside = false;
          const auto& events = left->shell->events();
          events.drag_left(events.context, left->label.c_str());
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
  // Only asks for the data; it arrives in on_drag_data(), which also finishes the drag.
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

// Turns the dropped URIs into local paths and reports them in one call. URIs that
// g_filename_from_uri() cannot convert, such as http ones, are left out, so the event can come
// with a count of 0.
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
  // The drop ends the drag without a drag_left; the next motion counts as a new entry.
  window->drag_inside = false;
  std::vector<const char*> texts;
  for (const auto& path : paths) texts.push_back(path.c_str());
  const auto& events = window->shell->events();
  events.dropped(events.context, window->label.c_str(), texts.data(), texts.size());
  // Success is reported even for an empty list; the FALSE tells the source not to delete its data,
  // as this is a copy.
  gtk_drag_finish(context, TRUE, FALSE, time);
}

void on_menu_item(GtkMenuItem*, gpointer data) {
  auto* entry = static_cast<GtkShell::MenuEntry*>(data);
  const auto& events = entry->shell->events();
  events.menu_chosen(events.context, entry->id.c_str());
}

// On X, GDK gives its windows a visual chosen for GL, which need not be the screen's default one. Without a
// compositor the server may then not show what such a window draws: the prompt window, lying wholly over the
// main window, stayed black. Windows of the screen's default visual are shown as drawn.
void use_default_visual(GtkWidget* widget) {
#ifdef GDK_WINDOWING_X11
  GdkScreen* screen = gtk_widget_get_screen(widget);
  if (!GDK_IS_X11_SCREEN(screen)) return;
  const Visual* wanted = DefaultVisualOfScreen(gdk_x11_screen_get_xscreen(screen));
  GList* visuals = gdk_screen_list_visuals(screen);
  for (GList* item = visuals; item != nullptr; item = item->next) {
    auto* visual = static_cast<GdkVisual*>(item->data);
    if (gdk_x11_visual_get_xvisual(visual) == wanted) {
      gtk_widget_set_visual(widget, visual);
      break;
    }
  }
  g_list_free(visuals);
#else
  (void)widget;
#endif
}

void on_shortcut(const char*, void* data) {
  const auto& events = static_cast<GtkShell*>(data)->events();
  events.shortcut_pressed(events.context);
}

}  // namespace

// Timers go first, since their callbacks hold pointers to this object or its windows. The widgets
// are destroyed while the Window records still exist, because signals raised on the way use them
// as data. The records and menu entries are freed after this body, with the members.
GtkShell::~GtkShell() {
  if (menu_hook_timer_ != 0) g_source_remove(menu_hook_timer_);
  if (!accelerator_.empty()) keybinder_unbind(accelerator_.c_str(), on_shortcut);
  for (auto& [label, window] : windows_) {
    if (window->leave_timer != 0) g_source_remove(window->leave_timer);
    gtk_widget_destroy(window->widget);
  }
  if (indicator_ != nullptr) g_object_unref(indicator_);
}

int GtkShell::run_loop(const char* menu_hook) {
  if (menu_hook != nullptr && *menu_hook != '\0') {
    menu_hook_path_ = menu_hook;
    menu_hook_timer_ = g_timeout_add(
        kMenuHookPollMs,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<GtkShell*>(data);
          // A missing file is the normal case and does nothing. The file is removed before the
          // event goes out, so that the next poll, 200 ms later, does not choose the same id
          // again. The bytes are passed on unchanged, so a trailing newline would become part of
          // the id.
          std::ifstream file(self->menu_hook_path_, std::ios::binary);
          if (file) {
            std::ostringstream id;
            id << file.rdbuf();
            file.close();
            std::error_code ignored;
            std::filesystem::remove(self->menu_hook_path_, ignored);
            const auto& events = self->events();
            events.menu_chosen(events.context, id.str().c_str());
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

std::expected<void, std::string> GtkShell::create_window(const VexoWindowOptions& options) {
  auto window = std::make_unique<Window>();
  window->label = options.label;
  window->shell = this;
  window->guarded = options.guarded_navigation != 0;
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (widget == nullptr) return std::unexpected(std::string("cannot create a window"));
  // The visual has to be set before the widget is realized; GTK does not recreate an existing
  // window for it.
  use_default_visual(widget);
  GtkWindow* gtk_window = GTK_WINDOW(widget);
  gtk_window_set_title(gtk_window, options.title);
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
  // GTK sizes a non-resizable window by what its content requests and not by the default size, so
  // the view has to ask for the full size itself.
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
  windows_.insert_or_assign(std::string(options.label), std::move(window));

  // Loading starts after the handlers are connected, so on_decide_policy() can judge the first
  // navigation too. html takes precedence over url and is loaded under about:blank, the address
  // let through there.
  if (options.html != nullptr) {
    webkit_web_view_load_html(view, options.html, "about:blank");
  } else {
    webkit_web_view_load_uri(view, options.url);
  }
  // The view is shown even in a hidden window, so a later show() of the window alone is enough to
  // make the page appear.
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

std::optional<VexoWindowGeometry> GtkShell::geometry(std::string_view label) const {
  const auto* window = find(label);
  if (window == nullptr) return std::nullopt;
  // GTK reports logical pixels; the physical ones are those times the window's scale. The outer position is
  // the frame's, as the window manager placed it.
  GdkWindow* gdk_window = gtk_widget_get_window(window->widget);
  // A window that was never realized, for example one created hidden, has no GdkWindow yet and so
  // no position to report.
  if (gdk_window == nullptr) return std::nullopt;
  const double scale = gtk_widget_get_scale_factor(window->widget);
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk_window, &frame);
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window->widget), &width, &height);
  // A minimized window counts as having no inner size, so callers see 0 by 0 instead of the size
  // it will be restored to.
  if (window->minimized) width = height = 0;
  // At scale 2, a frame at 100, 50 with an inside of 800 by 600 gives 200, 100 and 1600 by 1200.
  return VexoWindowGeometry{.scale = scale,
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

void GtkShell::run_script(std::string_view label, std::string_view script) {
  if (auto* window = find(label)) {
    webkit_web_view_evaluate_javascript(window->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

std::expected<void, std::string> GtkShell::create_tray(const std::vector<VexoMenuItem>& menu,
                                                       const std::string& tooltip, const char* icon_dir) {
  indicator_ = app_indicator_new("dev.corvanet.vexo", "vexo-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator_ == nullptr) return std::unexpected(std::string("cannot create the tray icon"));
  if (icon_dir != nullptr) {
    // Without a tray host the indicator falls back to a status icon, which looks for this folder in GTK's icon
    // search path and, when it is not there, reads on past the end of that list (a crash in a loop callback).
    // Putting the folder there first ends its search inside the list; it would append the folder anyway.
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icon_dir);
    app_indicator_set_icon_theme_path(indicator_, icon_dir);
    app_indicator_set_icon_full(indicator_, "vexo-tray", tooltip.c_str());
  }
  app_indicator_set_title(indicator_, tooltip.c_str());
  menu_ = gtk_menu_new();
  GtkWidget* show_item = nullptr;
  for (const auto& item : menu) {
    // A null or empty id marks a separator, which gets no entry and no signal.
    const std::string id = item.id != nullptr ? item.id : "";
    if (id.empty()) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text != nullptr ? item.text : "");
    // Each entry is its own heap object, so the address given to the signal stays the same when
    // the vector grows.
    auto& entry = menu_entries_.emplace_back(std::make_unique<MenuEntry>(MenuEntry{this, id}));
    g_signal_connect(widget, "activate", G_CALLBACK(on_menu_item), entry.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
    if (id == "show") show_item = widget;
  }
  gtk_widget_show_all(menu_);
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  // The indicator has no click of its own: a click opens the menu, a middle click activates "show".
  if (show_item != nullptr) app_indicator_set_secondary_activate_target(indicator_, show_item);
  // A new indicator is passive, which hides it; it appears with this call, after icon, title and
  // menu are in place.
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

std::expected<void, std::string> GtkShell::register_shortcut(const std::string& accelerator) {
  keybinder_init();
  if (!keybinder_supported()) return std::unexpected("global shortcuts are not supported on this display");
  if (!keybinder_bind(accelerator.c_str(), on_shortcut, this)) {
    return std::unexpected(accelerator + " is held by another program");
  }
  // Stored only after a successful bind, so the destructor unbinds just what this shell holds.
  accelerator_ = accelerator;
  return {};
}

void GtkShell::quit(int exit_code) {
  // Stored first, because run_loop() returns it once gtk_main() comes back.
  exit_code_ = exit_code;
  gtk_main_quit();
}

}  // namespace vexo::shell::desktop

// "plugin:window|...": the window commands the interface uses, on the calling window or
// the one named by `label`. Sizes and positions are physical pixels (logical × scale).
#include <cstring>

#include "host/services.h"

namespace tarvolen {

namespace {

// GTK measures in logical pixels and its scale is a whole number, so this is an exact
// multiplication: 800 by 600 at scale 2 answers 1600 by 1200.
json physical_size(int width, int height, int scale) {
  return {{"width", width * scale}, {"height", height * scale}};
}

// Origin, size and work area are all multiplied by this monitor's own scale. A monitor at logical
// x 1920 with scale 2 therefore reports x 3840, whatever the scale of the monitor beside it.
json monitor_json(GdkMonitor* m) {
  GdkRectangle geo{}, work{};
  gdk_monitor_get_geometry(m, &geo);
  gdk_monitor_get_workarea(m, &work);
  int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  // The model can be unknown, and a null pointer must not reach the string conversion, so it
  // becomes an explicit JSON null.
  return {{"name", model ? json(model) : json(nullptr)},
          {"size", physical_size(geo.width, geo.height, scale)},
          {"position", {{"x", geo.x * scale}, {"y", geo.y * scale}}},
          {"workArea",
           {{"position", {{"x", work.x * scale}, {"y", work.y * scale}}},
            {"size", physical_size(work.width, work.height, scale)}}},
          {"scaleFactor", static_cast<double>(scale)}};
}

// Turns a missing display into a command error, so the GDK calls behind it are never handed a null
// display.
GdkDisplay* display_or_fail() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) throw CommandError("no display");
  return d;
}

// Dark if either the application preference is set or the theme's name contains "-dark". The match
// is case-sensitive: "Adwaita-dark" counts, "Adwaita-Dark" does not. Without a settings object the
// answer is light.
bool prefers_dark() {
  GtkSettings* s = gtk_settings_get_default();
  if (!s) return false;
  gboolean dark = FALSE;
  gchar* theme = nullptr;
  // g_object_get hands back its own copy of the theme name, so it has to be freed here, and only
  // after the search through it. The name may be null, which g_free accepts.
  g_object_get(s, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
  bool named_dark = theme && std::strstr(theme, "-dark") != nullptr;
  g_free(theme);
  return dark || named_dark;
}

}  // namespace

// The handlers keep a reference to `host`, so it must outlive the command table. `add` itself is
// used only during this call, and gives each name the "plugin:window|" prefix.
void register_window_commands(CommandTable& t, HostAccess& host) {
  auto add = [&t](const char* name, std::function<json(Invocation&)> body) {
    t.add({std::string("plugin:window|") + name, Mode::Sync, std::move(body), true});
  };

  add("title", [&host](Invocation& inv) -> json {
    const char* title = gtk_window_get_title(target_window(host, inv).window);
    // A window without a title answers an empty string rather than null.
    return title ? title : "";
  });
  add("set_title", [&host](Invocation& inv) -> json {
    gtk_window_set_title(target_window(host, inv).window, inv.args.required<std::string>("title").c_str());
    return nullptr;
  });
  // Reads the same property whose changes attach_window_services reports as
  // "window:focus-changed".
  add("is_focused", [&host](Invocation& inv) -> json { return bool(gtk_window_is_active(target_window(host, inv).window)); });
  add("is_visible", [&host](Invocation& inv) -> json {
    return bool(gtk_widget_get_visible(GTK_WIDGET(target_window(host, inv).window)));
  });
  add("show", [&host](Invocation& inv) -> json {
    gtk_widget_show(GTK_WIDGET(target_window(host, inv).window));
    return nullptr;
  });
  add("hide", [&host](Invocation& inv) -> json {
    gtk_widget_hide(GTK_WIDGET(target_window(host, inv).window));
    return nullptr;
  });
  // As if the user closed it: the window's close handling decides what happens.
  add("close", [&host](Invocation& inv) -> json {
    // GTK delivers the close request later from the main loop, so the null answer does not mean
    // that the window is gone.
    gtk_window_close(target_window(host, inv).window);
    return nullptr;
  });
  add("inner_size", [&host](Invocation& inv) -> json {
    GtkWindow* w = target_window(host, inv).window;
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    return physical_size(width, height, gtk_widget_get_scale_factor(GTK_WIDGET(w)));
  });
  add("outer_size", [&host](Invocation& inv) -> json {
    GtkWindow* w = target_window(host, inv).window;
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    // Before the widget is realized there is no GDK window to ask for its frame, so the outer size
    // falls back to the inner one.
    if (!gw) {
      int width = 0, height = 0;
      gtk_window_get_size(w, &width, &height);
      return physical_size(width, height, scale);
    }
    GdkRectangle frame{};
    // The frame extents include the window manager's borders and title bar, and are logical pixels
    // like the other sizes.
    gdk_window_get_frame_extents(gw, &frame);
    return physical_size(frame.width, frame.height, scale);
  });
  add("scale_factor", [&host](Invocation& inv) -> json {
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(target_window(host, inv).window)));
  });
  add("theme", [&host](Invocation& inv) -> json {
    // Only the label lookup matters here and its result is dropped: the theme is read from the
    // settings of the whole application, not from a window.
    target_window(host, inv);
    return prefers_dark() ? "dark" : "light";
  });
  add("current_monitor", [&host](Invocation& inv) -> json {
    GtkWindow* w = target_window(host, inv).window;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    // A window that is not realized yet is on no monitor, and the answer is null.
    GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(display_or_fail(), gw) : nullptr;
    return m ? monitor_json(m) : json(nullptr);
  });
  add("primary_monitor", [](Invocation&) -> json {
    GdkDisplay* d = display_or_fail();
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    // A display without a primary monitor (e.g. a bare X server): its first one.
    if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    return m ? monitor_json(m) : json(nullptr);
  });
  add("available_monitors", [](Invocation&) -> json {
    GdkDisplay* d = display_or_fail();
    json list = json::array();
    // Each monitor is scaled by its own factor, so on mixed-scale desktops the listed rectangles
    // may overlap or leave gaps.
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) list.push_back(monitor_json(gdk_display_get_monitor(d, i)));
    return list;
  });
  // Moves the window with the pointer, for the page's own drag regions.
  add("start_dragging", [&host](Invocation& inv) -> json {
    GtkWindow* w = target_window(host, inv).window;
    GdkSeat* seat = gdk_display_get_default_seat(display_or_fail());
    int x = 0, y = 0;
    // The move needs the pointer's position in root-window coordinates, and no GTK event is at
    // hand to supply it, so the device is asked directly. For the same reason the move below names
    // button 1 and the current time itself.
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
    return nullptr;
  });
  // This desktop has no dock badge to set.
  add("set_badge_count", [](Invocation& inv) -> json {
    inv.args.optional<int64_t>("count");
    return nullptr;
  });
}

}  // namespace tarvolen

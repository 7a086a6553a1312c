#include "computer_use/gtk/border_windows.h"

#include <gdk/gdkx.h>

#include <string>

#include "computer_use/core/backend.h"

// Last: Xlib defines macros (None, Status, True, ...) that other headers do not expect.
#include <X11/Xlib.h>

namespace tarvolen::cu {

namespace {

constexpr const char* kOverlay = "cu-overlay";
constexpr const char* kStopButton = "cu-stop-btn";
constexpr int kStopWidth = 160, kStopHeight = 40;
constexpr int kFrameWidth = 6;  // the page's frame line

// The window manager never manages these windows (override-redirect), so it neither moves,
// focuses nor decorates them; they are raised again whenever another window comes above
// them, which keeps them on top of everything, full-screen windows included.
class GtkBorderWindows final : public BorderWindows {
 public:
  explicit GtkBorderWindows(HostAccess& host) : host_(host) {}

  uint32_t window_id(const std::string& label) override {
    HostWindow* w = host_.find_window(label);
    if (!w) throw CommandError("Failed to get NSWindow: no window labelled " + label);
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->window));
    if (!gw) throw CommandError("NSWindow pointer is null");
    return xid(gw);
  }

  std::optional<uint32_t> overlay_window_id() override {
    HostWindow* w = host_.find_window(kStopButton);
    if (!w) w = host_.find_window(kOverlay);
    if (!w) return std::nullopt;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->window));
    if (!gw) return std::nullopt;
    return xid(gw);
  }

  void show() override {
    if (HostWindow* w = host_.find_window(kOverlay)) {
      gtk_widget_show_all(GTK_WIDGET(w->window));
    } else {
      const GdkRectangle m = main_display();
      HostWindow* made = host_.open_window(config(kOverlay, "overlay.html", m.width, m.height));
      if (!made) throw CommandError("Failed to create overlay window: the application's windows are not up yet");
      present(*made, m.x, m.y, m.width, m.height, true);
    }
    if (HostWindow* w = host_.find_window(kStopButton)) {
      gtk_widget_show_all(GTK_WIDGET(w->window));
    } else {
      const GdkRectangle m = main_display();
      HostWindow* made = host_.open_window(config(kStopButton, "stop-button.html", kStopWidth, kStopHeight));
      if (!made) throw CommandError("Failed to create stop button window: the application's windows are not up yet");
      present(*made, m.x + (m.width - kStopWidth) / 2, m.y + 8, kStopWidth, kStopHeight, false);
    }
    keep_on_top();
  }

  void hide() override {
    host_.close_window(kOverlay);
    host_.close_window(kStopButton);
  }

 private:
  static uint32_t xid(GdkWindow* gw) {
    if (!GDK_IS_X11_WINDOW(gw)) throw CommandError("Failed to get NSWindow: the window is not on an X11 display");
    return static_cast<uint32_t>(gdk_x11_window_get_xid(gw));
  }

  // The main display in logical pixels (GDK's unit, the physical size over the scale).
  static GdkRectangle main_display() {
    GdkDisplay* d = gdk_display_get_default();
    GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
    if (!m && d && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    if (!m) throw CommandError("No primary monitor found");
    GdkRectangle geo{};
    gdk_monitor_get_geometry(m, &geo);
    return geo;
  }

  static WindowConfig config(const char* label, const char* page, int width, int height) {
    WindowConfig c;
    c.label = label;
    c.url = page;
    c.title = "";
    c.width = width;
    c.height = height;
    c.center = false;
    // GTK sizes a fixed-size window by its content (a web view asks for nothing), so the size
    // is set instead; nobody can resize a window the window manager does not manage.
    c.resizable = true;
    c.decorations = false;
    c.shadow = false;
    c.transparent = true;
    c.always_on_top = true;
    c.visible_on_all_workspaces = true;
    c.focus = false;
    c.focusable = false;
    c.drag_drop_enabled = false;
    return c;
  }

  // The frame line alone: without a compositing manager a transparent window shows black
  // where it is transparent, so the overlay keeps only its edge.
  static void shape_overlay(GtkWidget* win) {
    if (gdk_screen_is_composited(gtk_widget_get_screen(win))) {
      gtk_widget_shape_combine_region(win, nullptr);
      return;
    }
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(win), &width, &height);
    const cairo_rectangle_int_t outer{0, 0, width, height};
    const cairo_rectangle_int_t inner{kFrameWidth, kFrameWidth, width - 2 * kFrameWidth, height - 2 * kFrameWidth};
    cairo_region_t* ring = cairo_region_create_rectangle(&outer);
    if (inner.width > 0 && inner.height > 0) cairo_region_subtract_rectangle(ring, &inner);
    gtk_widget_shape_combine_region(win, ring);
    cairo_region_destroy(ring);
  }

  void present(HostWindow& w, int x, int y, int width, int height, bool overlay) {
    GtkWidget* win = GTK_WIDGET(w.window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w.view, &clear);
    gtk_window_set_skip_taskbar_hint(w.window, TRUE);
    gtk_window_set_skip_pager_hint(w.window, TRUE);
    gtk_window_set_focus_on_map(w.window, FALSE);
    gtk_window_move(w.window, x, y);
    gtk_window_resize(w.window, width, height);
    gtk_widget_realize(win);
    if (GdkWindow* gw = gtk_widget_get_window(win)) gdk_window_set_override_redirect(gw, TRUE);
    if (overlay) {
      // Clicks pass through to whatever lies below.
      cairo_region_t* nothing = cairo_region_create();
      gtk_widget_input_shape_combine_region(win, nothing);
      cairo_region_destroy(nothing);
      shape_overlay(win);
      g_signal_connect_object(gtk_widget_get_screen(win), "composited-changed",
                              G_CALLBACK(+[](GdkScreen*, gpointer self) { shape_overlay(GTK_WIDGET(self)); }), win,
                              G_CONNECT_DEFAULT);
    }
    gtk_widget_show_all(win);
  }

  // Raises the overlay, then the stop button above it.
  void raise_all() {
    for (const char* label : {kOverlay, kStopButton})
      if (HostWindow* w = host_.find_window(label))
        if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->window))) gdk_window_raise(gw);
  }

  bool ours(Window x) {
    for (const char* label : {kOverlay, kStopButton})
      if (HostWindow* w = host_.find_window(label))
        if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->window)))
          if (GDK_IS_X11_WINDOW(gw) && gdk_x11_window_get_xid(gw) == x) return true;
    return false;
  }

  // Watches the stacking of the screen's top-level windows.
  void keep_on_top() {
    raise_all();
    if (watching_) return;
    GdkWindow* root = gdk_get_default_root_window();
    if (!root || !GDK_IS_X11_WINDOW(root)) return;
    watching_ = true;
    gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_SUBSTRUCTURE_MASK));
    gdk_window_add_filter(root, &GtkBorderWindows::on_root_event, this);
  }

  static GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<GtkBorderWindows*>(self_ptr);
    const auto* xe = static_cast<XEvent*>(native);
    Window moved = 0;
    if (xe->type == ConfigureNotify) moved = xe->xconfigure.window;
    else if (xe->type == MapNotify) moved = xe->xmap.window;
    else return GDK_FILTER_CONTINUE;
    if (!self->raise_pending_ && !self->ours(moved) &&
        (self->host_.find_window(kOverlay) || self->host_.find_window(kStopButton))) {
      // Once per burst of changes, after the window manager has finished its own.
      self->raise_pending_ = true;
      g_idle_add(
          [](gpointer p) -> gboolean {
            auto* s = static_cast<GtkBorderWindows*>(p);
            s->raise_pending_ = false;
            s->raise_all();
            return G_SOURCE_REMOVE;
          },
          self);
    }
    return GDK_FILTER_CONTINUE;
  }

  HostAccess& host_;
  bool watching_ = false;
  bool raise_pending_ = false;
};

}  // namespace

void install_border_windows(Core& core, HostAccess& host) {
  core.state().manage<BorderWindows>(std::make_shared<GtkBorderWindows>(host));
}

}  // namespace tarvolen::cu

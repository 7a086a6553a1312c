// Per-window wiring: focus changes and file drops reach the page as events.
//
// WebKitGTK hands HTML drop events no file paths, so drags from other programs that carry
// "text/uri-list" are taken from the web view and sent to the page instead:
//   "window:drag-enter" {paths, position}   "window:drag-over" {position}
//   "window:drag-drop"  {paths, position}   "window:drag-leave" null
// with position {x, y} in the web view's coordinates (CSS pixels at zoom 1). The web view
// never sees these drops, so it cannot navigate to a dropped file.
// Focus: "window:focus-changed" {focused}. Both go to the window concerned only.
#include <memory>

#include "host/services.h"

namespace tarvolen {

namespace {

struct DropState {
  HostAccess* host = nullptr;
  std::string label;
  GdkDragContext* drag = nullptr;  // the outside drag now over the view; not owned
  bool entered = false;            // "drag-enter" sent
  bool dropped = false;            // released; waiting for the data
  std::vector<std::string> paths;
  int x = 0, y = 0;
};

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// A drag from another program that carries file addresses. Drags that start inside the
// page stay the page's own.
bool is_outside_file_drag(GdkDragContext* ctx) {
  if (gtk_drag_get_source_widget(ctx)) return false;
  for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  return false;
}

void send(DropState* s, const char* name, json payload) {
  try {
    s->host->events().emit_to(s->label, name, payload);
  } catch (...) {
    // Fixed, valid names: nothing to report from a GTK signal.
  }
}

json position(int x, int y) { return {{"x", x}, {"y", y}}; }

void reset(DropState* s) {
  s->drag = nullptr;
  s->entered = false;
  s->dropped = false;
  s->paths.clear();
}

gboolean on_drag_motion(GtkWidget* view, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  if (s->drag != ctx) {
    if (!is_outside_file_drag(ctx)) return FALSE;
    reset(s);
    s->drag = ctx;
    gtk_drag_get_data(view, ctx, uri_list_atom(), time);  // "drag-enter" once the paths arrive
  } else if (s->entered) {
    send(s, "window:drag-over", {{"position", position(x, y)}});
  }
  s->x = x;
  s->y = y;
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* view, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data, guint,
                           guint time, gpointer state) {
  auto* s = static_cast<DropState*>(state);
  if (s->drag != ctx) return;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u; ++u) {
      if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  if (s->dropped) {
    send(s, "window:drag-drop", {{"paths", paths}, {"position", position(x, y)}});
    gtk_drag_finish(ctx, !paths.empty(), FALSE, time);
    reset(s);
  } else if (!s->entered) {
    s->entered = true;
    s->paths = paths;
    send(s, "window:drag-enter", {{"paths", paths}, {"position", position(s->x, s->y)}});
  }
}

gboolean on_drag_drop(GtkWidget* view, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  if (s->drag != ctx) {
    if (!is_outside_file_drag(ctx)) return FALSE;
    reset(s);
    s->drag = ctx;
  }
  s->dropped = true;
  if (s->entered) {
    send(s, "window:drag-drop", {{"paths", s->paths}, {"position", position(x, y)}});
    gtk_drag_finish(ctx, !s->paths.empty(), FALSE, time);
    reset(s);
  } else {
    gtk_drag_get_data(view, ctx, uri_list_atom(), time);  // the drop is sent with the data
  }
  return TRUE;
}

void on_drag_leave(GtkWidget* view, GdkDragContext* ctx, guint, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  if (s->drag != ctx) return;
  g_signal_stop_emission_by_name(view, "drag-leave");
  // GTK sends "drag-leave" just before "drag-drop" too: decide once that has had its turn.
  struct Later {
    GtkWidget* view;  // a reference: the state lives as long as the view
    GdkDragContext* ctx;
  };
  g_idle_add(
      [](gpointer p) -> gboolean {
        std::unique_ptr<Later> later(static_cast<Later*>(p));
        auto* st = static_cast<DropState*>(g_object_get_data(G_OBJECT(later->view), "tv-drop-state"));
        if (st && st->drag == later->ctx && !st->dropped) {
          bool was_entered = st->entered;
          reset(st);
          if (was_entered) send(st, "window:drag-leave", nullptr);
        }
        g_object_unref(later->view);
        return G_SOURCE_REMOVE;
      },
      new Later{GTK_WIDGET(g_object_ref(view)), ctx});
}

// A dropped file must never replace the application's page; links to other places are the
// opener's business.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri && g_str_has_prefix(uri, "file:")) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

void attach_window_services(HostAccess& host, HostWindow& window) {
  struct Focus {
    HostAccess* host;
    std::string label;
  };
  auto* focus = new Focus{&host, window.label};
  g_signal_connect_data(
      window.window, "notify::is-active", G_CALLBACK(+[](GtkWindow* w, GParamSpec*, gpointer data) {
        auto* f = static_cast<Focus*>(data);
        try {
          f->host->events().emit_to(f->label, "window:focus-changed", {{"focused", bool(gtk_window_is_active(w))}});
        } catch (...) {
        }
      }),
      focus, [](gpointer data, GClosure*) { delete static_cast<Focus*>(data); }, GConnectFlags(0));

  if (window.view) {
    auto* drop = new DropState;
    drop->host = &host;
    drop->label = window.label;
    GtkWidget* view = GTK_WIDGET(window.view);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), drop);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), drop);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), drop);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), drop);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    // Freed with the view.
    g_object_set_data_full(G_OBJECT(view), "tv-drop-state", drop, [](gpointer p) { delete static_cast<DropState*>(p); });
  }
}

}  // namespace tarvolen

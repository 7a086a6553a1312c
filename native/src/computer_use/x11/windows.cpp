// Which window is in front and bringing another forward, through the window manager's
// EWMH properties and messages. An application is known by its WM_CLASS (instance and
// class names) and, for GTK applications, its application id.
#include "computer_use/x11/windows.h"

#include <xcb/xtest.h>

#include <algorithm>
#include <cstring>

namespace tarvolen::cu::x11 {

namespace {

struct WmClass {
  std::string instance, klass;
};

// The property holds two strings, each ended by a NUL, instance first: "edit\0Editor\0" gives
// instance "edit" and klass "Editor". Without a NUL the whole value is the instance and klass
// stays empty. A missing property leaves both empty.
WmClass wm_class(Connection& c, xcb_window_t w) {
  WmClass out;
  auto p = c.property(w, XCB_ATOM_WM_CLASS);
  if (!p || p->format != 8) return out;
  const std::string& v = p->value;
  const size_t nul = v.find('\0');
  out.instance = latin1_to_utf8(v.substr(0, nul));
  if (nul != std::string::npos) {
    std::string rest = v.substr(nul + 1);
    out.klass = latin1_to_utf8(rest.substr(0, rest.find('\0')));
  }
  return out;
}

std::string application_id(Connection& c, xcb_window_t w) {
  auto p = c.property(w, c.atom("_GTK_APPLICATION_ID"));
  return p && p->format == 8 ? p->value : "";
}

// The size test comes first because this form of std::equal reads as many bytes of b as a has.
// Bytes outside A-Z must be identical.
bool same_ignoring_ascii_case(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch; };
           return lower(x) == lower(y);
         });
}

// Window managers set WM_STATE on clients' top-level windows, which tells these from frames and
// inner windows.
bool has_wm_state(Connection& c, xcb_window_t w) { return c.property(w, c.atom("WM_STATE")).has_value(); }

// The window the user works in: the window manager's active window, or, without one that
// says, the client window holding the input focus.
std::optional<xcb_window_t> front_window(Connection& c) {
  if (auto p = c.property(c.root(), c.atom("_NET_ACTIVE_WINDOW")); p && p->format == 32 && p->value.size() >= 4) {
    uint32_t w = 0;
    // Copied out because the string's bytes need not be aligned for a uint32_t.
    std::memcpy(&w, p->value.data(), 4);
    // None is an answer too: no window is active, so the input focus is not asked.
    if (w == XCB_WINDOW_NONE) return std::nullopt;
    return w;
  }
  Reply<xcb_get_input_focus_reply_t> f(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
  if (!f) throw std::runtime_error("the input focus cannot be read");
  xcb_window_t w = f->focus;
  if (w == XCB_WINDOW_NONE || w == XCB_INPUT_FOCUS_POINTER_ROOT || w == c.root()) return std::nullopt;
  // The focus often sits on an inner window, so this climbs to the nearest ancestor with WM_STATE.
  // If none has it, the window just below the root is returned. The bound keeps the loop finite.
  for (int depth = 0; depth < 64; ++depth) {
    if (has_wm_state(c, w)) return w;
    Reply<xcb_query_tree_reply_t> t(xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), w), nullptr));
    if (!t || t->parent == c.root() || t->parent == XCB_WINDOW_NONE) return w;
    w = t->parent;
  }
  return w;
}

// Called after the reads, so an answer gathered while the connection broke is dropped instead of
// returned as blanks.
void throw_if_lost(Connection& c) {
  if (c.broken()) throw std::runtime_error("the connection to the X server was lost");
}

}  // namespace

ActiveWindowInfo active_window(Connection& c) {
  ActiveWindowInfo info;
  auto w = front_window(c);
  if (w) {
    const WmClass cls = wm_class(c, *w);
    info.app_name = !cls.klass.empty() ? cls.klass : cls.instance;
    info.window_title = c.window_title(*w);
    std::string id = application_id(c, *w);
    // Without an application id the name stands in; if that is empty too, bundle_id is left as it
    // was.
    if (id.empty()) id = info.app_name;
    if (!id.empty()) info.bundle_id = id;
  }
  throw_if_lost(c);
  return info;
}

FullscreenState fullscreen(Connection& c) {
  FullscreenState state;
  if (auto w = front_window(c)) {
    const auto states = c.cardinals(*w, c.atom("_NET_WM_STATE"));
    state.fullscreen = std::find(states.begin(), states.end(), c.atom("_NET_WM_STATE_FULLSCREEN")) != states.end();
    const WmClass cls = wm_class(c, *w);
    state.app_name = !cls.klass.empty() ? cls.klass : cls.instance;
  }
  throw_if_lost(c);
  return state;
}

void activate(Connection& c, const std::string& name) {
  // The stacking list runs from bottom to top, hence the reverse walk below. The fallback list is
  // in mapping order, so there the newest window comes first.
  std::vector<uint32_t> windows = c.cardinals(c.root(), c.atom("_NET_CLIENT_LIST_STACKING"));
  if (windows.empty()) windows = c.cardinals(c.root(), c.atom("_NET_CLIENT_LIST"));
  // Must precede the empty test, or a lost connection would be reported as a missing window list.
  throw_if_lost(c);
  if (windows.empty()) throw std::runtime_error("the window manager lists no application windows");
  // The front-most window of the application; it is never started when it has none.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    const WmClass cls = wm_class(c, *it);
    // An empty name is refused explicitly: it would equal the empty names of a window without
    // WM_CLASS.
    if (name.empty() || !(same_ignoring_ascii_case(cls.klass, name) || same_ignoring_ascii_case(cls.instance, name) ||
                          same_ignoring_ascii_case(application_id(c, *it), name)))
      continue;
    uint32_t current = 0;
    if (auto active = c.cardinals(c.root(), c.atom("_NET_ACTIVE_WINDOW")); !active.empty()) current = active[0];
    xcb_client_message_event_t ev;
    std::memset(&ev, 0, sizeof ev);
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = *it;
    ev.type = c.atom("_NET_ACTIVE_WINDOW");
    ev.data.data32[0] = 2;  // asked for on the user's behalf, as a pager does
    ev.data.data32[1] = XCB_CURRENT_TIME;
    ev.data.data32[2] = current;
    // The message goes to the root window with the substructure masks, which is how the window
    // manager receives it. Success means the server took the request, not that the window is
    // already in front.
    c.check(xcb_send_event_checked(c.get(), 0, c.root(),
                                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                   reinterpret_cast<const char*>(&ev)),
            "the activation request was refused");
    return;
  }
  throw std::runtime_error("no open window belongs to an application named " + name);
}

// No display gives two false flags; a display without XTEST gives true and false.
PermissionStatus permissions() {
  try {
    auto c = Connection::open();
    return {true, c->has_extension(&xcb_test_id)};
  } catch (const BackendError&) {
    return {false, false};
  }
}

}  // namespace tarvolen::cu::x11

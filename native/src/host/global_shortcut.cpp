// "plugin:global-shortcut|register", "unregister", "is_registered": keys grabbed on the X
// root window, so they reach the program whichever window has the focus. Each press and
// release goes to the window that registered the shortcut as the event "global-shortcut"
// {shortcut, state: "Pressed" | "Released"}.
#include <map>
#include <optional>

#include "host/logic/accelerator.h"
#include "host/services.h"

// Last: Xlib defines macros (None, Status, True, ...) that other headers do not expect.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace tarvolen {

namespace {

constexpr unsigned kKnownModifiers = kModShift | kModControl | kModAlt | kModSuper;

class ShortcutGrabs {
 public:
  explicit ShortcutGrabs(HostAccess& host) : host_(host) {}

  void add(const std::string& text, const std::string& label) {
    Accelerator acc = parse(text);
    Display* x = display();
    auto key = std::make_pair(acc.modifiers, acc.keysym);
    if (auto it = grabs_.find(key); it != grabs_.end()) {
      // The same window registering again (a reloaded page) takes the shortcut over.
      if (it->second.label != label) throw CommandError("shortcut already registered: " + text);
      it->second.text = text;
      return;
    }
    KeyCode code = XKeysymToKeycode(x, acc.keysym);
    if (code == 0) throw CommandError("the key of shortcut " + text + " is not on this keyboard");
    install_filter();
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    // Not owner events: the keys come to the root window even while one of our own windows
    // has the focus, so the page never sees them as typing.
    for (unsigned variant : lock_variants())
      XGrabKey(x, code, acc.modifiers | variant, root(), False, GrabModeAsync, GrabModeAsync);
    XSync(x, False);
    if (gdk_x11_display_error_trap_pop(gdk) != 0) {
      ungrab(code, acc.modifiers);
      throw CommandError("shortcut is taken by another program: " + text);
    }
    grabs_[key] = {text, label, code};
  }

  void remove(const std::string& text) {
    Accelerator acc = parse(text);
    auto it = grabs_.find({acc.modifiers, acc.keysym});
    if (it == grabs_.end()) throw CommandError("shortcut not registered: " + text);
    ungrab(it->second.code, acc.modifiers);
    if (pressed_ && *pressed_ == it->first) pressed_.reset();
    grabs_.erase(it);
  }

  bool has(const std::string& text) {
    Accelerator acc = parse(text);
    return grabs_.count({acc.modifiers, acc.keysym}) > 0;
  }

 private:
  struct Grab {
    std::string text;
    std::string label;
    KeyCode code = 0;
  };
  using Key = std::pair<unsigned, unsigned>;  // modifiers, keysym

  static Accelerator parse(const std::string& text) {
    try {
      return parse_accelerator(text);
    } catch (const std::invalid_argument& e) {
      throw CommandError("invalid shortcut " + text + ": " + e.what());
    }
  }

  static Display* display() {
    GdkDisplay* d = gdk_display_get_default();
    if (!d || !GDK_IS_X11_DISPLAY(d)) throw CommandError("global shortcuts need an X11 display");
    return GDK_DISPLAY_XDISPLAY(d);
  }

  static Window root() { return GDK_WINDOW_XID(gdk_get_default_root_window()); }

  // A grab is exact about modifiers: the same keys must also work with Caps Lock or Num
  // Lock on, so each is grabbed with every combination of the two.
  std::vector<unsigned> lock_variants() {
    unsigned num = XkbKeysymToModifiers(display(), XK_Num_Lock);
    return {0u, LockMask, num, LockMask | num};
  }

  void ungrab(KeyCode code, unsigned modifiers) {
    Display* x = display();
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    for (unsigned variant : lock_variants()) XUngrabKey(x, code, modifiers | variant, root());
    XSync(x, False);
    gdk_x11_display_error_trap_pop_ignored(gdk);
  }

  void install_filter() {
    if (filtering_) return;
    filtering_ = true;
    gdk_window_add_filter(gdk_get_default_root_window(), &ShortcutGrabs::filter, this);
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<ShortcutGrabs*>(self_ptr);
    auto* xe = static_cast<XEvent*>(native);
    if (xe->type != KeyPress && xe->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& k = xe->xkey;
    if (xe->type == KeyPress) {
      unsigned mods = k.state & kKnownModifiers;
      for (auto& [key, grab] : self->grabs_) {
        if (grab.code == k.keycode && key.first == mods) {
          self->pressed_ = key;
          self->send(grab, "Pressed");
          return GDK_FILTER_REMOVE;
        }
      }
      return GDK_FILTER_CONTINUE;
    }
    // The release may come after a modifier was let go: it belongs to the pressed shortcut.
    if (self->pressed_) {
      auto it = self->grabs_.find(*self->pressed_);
      if (it != self->grabs_.end() && it->second.code == k.keycode) {
        self->pressed_.reset();
        self->send(it->second, "Released");
        return GDK_FILTER_REMOVE;
      }
    }
    return GDK_FILTER_CONTINUE;
  }

  void send(const Grab& g, const char* state) {
    try {
      host_.events().emit_to(g.label, "global-shortcut", {{"shortcut", g.text}, {"state", state}});
    } catch (...) {
      // The name is fixed and valid; nothing to report from inside an X event filter.
    }
  }

  HostAccess& host_;
  std::map<Key, Grab> grabs_;
  std::optional<Key> pressed_;
  bool filtering_ = false;
};

}  // namespace

void register_global_shortcut_commands(CommandTable& t, HostAccess& host) {
  auto grabs = std::make_shared<ShortcutGrabs>(host);
  t.add({"plugin:global-shortcut|register", Mode::Sync,
         [grabs](Invocation& inv) -> json {
           grabs->add(inv.args.required<std::string>("shortcut"), inv.window_label);
           return nullptr;
         },
         true});
  t.add({"plugin:global-shortcut|unregister", Mode::Sync,
         [grabs](Invocation& inv) -> json {
           grabs->remove(inv.args.required<std::string>("shortcut"));
           return nullptr;
         },
         true});
  t.add({"plugin:global-shortcut|is_registered", Mode::Sync,
         [grabs](Invocation& inv) -> json { return grabs->has(inv.args.required<std::string>("shortcut")); }, true});
}

}  // namespace tarvolen

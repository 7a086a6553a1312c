/*
 * Publishes a tray icon and its menu on the session bus and turns the tray host's calls into the
 * application's callbacks. The constructor builds everything in a fixed order: the item's object,
 * its bus name, the menu, and last the watch that announces the item to a host. From then on the
 * host pulls state through property reads, while the setters change the stored state and signal
 * that it changed. Impl owns all bus resources and is also the user data of every callback, so its
 * address must stay the same while the tray lives.
 */
#include "host/tray.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <stdexcept>

namespace tarvolen {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
// Used twice, for the menu server and for the item's Menu property. The two must agree, or the
// host looks for the menu where nothing is published.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// GDBus dispatches from this description: a call to a method not listed here is refused before it
// reaches on_method. A property added here needs a branch in Impl::property unless it is a string
// that may stay empty, because the fallback there returns a string.
constexpr const char* kItemXml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
</node>)XML";

// dbusmenu labels mark their access key with "_"; the tray shows its labels literally.
std::string escape_mnemonics(const std::string& label) {
  // Doubling the mark makes it literal: "save_as" becomes "save__as" and is shown as "save_as".
  std::string out;
  out.reserve(label.size());
  for (char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// Takes ownership of the error and frees it, so the caller must not touch it afterwards. Null is
// accepted and gives "unknown error".
std::string take_error(GError* err) {
  std::string text = err ? err->message : "unknown error";
  if (err) g_error_free(err);
  return text;
}

GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

// The fields from `bus` down record what has been acquired. They start out empty and are set as
// each step of the constructor succeeds, so the destructor can undo a construction that stopped
// halfway.
struct StatusNotifierTray::Impl {
  Handlers handlers;
  std::string id;
  std::string title;  // the application's name for the tray host's lists
  std::string label;  // the text beside the icon
  std::string tooltip;
  int icon_width = 0, icon_height = 0;
  // Four bytes a pixel in the order A, R, G, B, whatever the machine's byte order.
  std::vector<uint8_t> icon_argb;  // ARGB32 in network byte order

  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint registration = 0;
  guint watcher_watch = 0;
  std::string bus_name;
  bool owns_name = false;
  DbusmenuServer* menu = nullptr;

  // Wraps the single icon as an array of one (width, height, bytes) entry, the form the host
  // expects for a choice of sizes. The new variants are floating, so each container takes over its
  // parts and nothing is released here.
  GVariant* icon_pixmaps() const {
    if (icon_argb.empty()) return empty_pixmaps();
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon_argb.data(), icon_argb.size(), 1);
    GVariant* one = g_variant_new("(ii@ay)", icon_width, icon_height, bytes);
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &one, 1);
  }

  // Builds a fresh value from the current fields on every read, so a setter has only to store its
  // text and signal. Each returned type must match the one declared in kItemXml.
  GVariant* property(const char* name) const {
    std::string p = name;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(id.c_str());
    if (p == "Title") return g_variant_new_string(title.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconPixmap") return icon_pixmaps();
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
    if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), tooltip.c_str(), "");
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    if (p == "XAyatanaLabel" || p == "XAyatanaLabelGuide") return g_variant_new_string(label.c_str());
    // IconThemePath, IconName, OverlayIconName, AttentionIconName, AttentionMovieName.
    return g_variant_new_string("");
  }

  void emit(const char* signal, GVariant* args) {
    if (!bus) return;
    g_dbus_connection_emit_signal(bus, nullptr, kItemPath, kItemInterface, signal, args, nullptr);
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant*, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    // Answer first: a handler may end the program.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    std::string m = method;
    // Scroll can be the fallback because the interface declares just these four methods. The click
    // position and the scroll amount are not passed on.
    TrayIconEvent event = m == "Activate"            ? TrayIconEvent::PrimaryClick
                          : m == "SecondaryActivate" ? TrayIconEvent::SecondaryClick
                          : m == "ContextMenu"       ? TrayIconEvent::ContextMenu
                                                     : TrayIconEvent::Scroll;
    if (self->handlers.icon_event) self->handlers.icon_event(event);
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* name, GError**, gpointer self_ptr) {
    return static_cast<Impl*>(self_ptr)->property(name);
  }

  static void on_item_activated(DbusmenuMenuitem* item, guint, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tv-id"));
    // The handler takes a std::string, so the id is copied before it runs. It stays valid even if
    // the handler replaces the menu, which may free the item and its "tv-id".
    if (id && self->handlers.menu_event) self->handlers.menu_event(id);
  }

  // A tray host announces itself by owning the watcher's name, also when it restarts.
  static void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    // Sends the bus name alone, so the host looks for the item at the customary path, which is
    // kItemPath. The reply is not awaited.
    g_dbus_connection_call(bus, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", self->bus_name.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  // Builds a complete new tree and swaps the root, so the host never sees a half-filled menu. The
  // root itself is not a visible line; an empty list leaves it without children.
  void set_menu(const std::vector<TrayMenuItem>& items) {
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    for (const auto& it : items) {
      DbusmenuMenuitem* mi = dbusmenu_menuitem_new();
      if (!mi) continue;  // a line that cannot be made is left out
      dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, escape_mnemonics(it.label).c_str());
      dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED, it.enabled);
      // The item owns this copy of the id and frees it with itself, so `items` need not outlive
      // the call.
      g_object_set_data_full(G_OBJECT(mi), "tv-id", g_strdup(it.id.c_str()), g_free);
      g_signal_connect(mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated), this);
      dbusmenu_menuitem_child_append(root, mi);
      g_object_unref(mi);
    }
    dbusmenu_server_set_root(menu, root);  // the server keeps its own reference
    g_object_unref(root);
  }

  // The session connection is shared within the process, so dropping our reference need not close
  // it. The watch, the object and the name are therefore given up explicitly, which also stops
  // callbacks from reaching a freed Impl.
  ~Impl() {
    if (menu) g_object_unref(menu);
    if (watcher_watch) g_bus_unwatch_name(watcher_watch);
    if (bus && registration) g_dbus_connection_unregister_object(bus, registration);
    if (bus && owns_name) {
      g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "ReleaseName", g_variant_new("(s)", bus_name.c_str()), nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
      // ReleaseName is only queued by the call above. Flushing writes it out before the program
      // may end.
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    if (node) g_dbus_node_info_unref(node);
    if (bus) g_object_unref(bus);
  }
};

// impl_ is complete before the body starts, so a throw from any step below still runs ~Impl, which
// releases what was acquired up to then.
StatusNotifierTray::StatusNotifierTray(const Options& options, Handlers handlers) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  const TrayIcon& icon = options.icon;
  d.handlers = std::move(handlers);
  d.id = options.id;
  d.title = options.title;
  d.tooltip = options.tooltip;
  d.icon_width = icon.width;
  d.icon_height = icon.height;
  d.icon_argb.resize(icon.rgba.size());
  // Moves alpha to the front of each pixel: RGBA 11 22 33 FF becomes FF 11 22 33. Testing i + 3
  // keeps the reads in range: with 6 bytes one pixel is converted and the last two output bytes
  // stay zero.
  for (size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
    d.icon_argb[i] = icon.rgba[i + 3];
    d.icon_argb[i + 1] = icon.rgba[i];
    d.icon_argb[i + 2] = icon.rgba[i + 1];
    d.icon_argb[i + 3] = icon.rgba[i + 2];
  }

  // One error variable serves all the calls below. GLib needs it null at each call, which holds
  // because every failure throws.
  GError* err = nullptr;
  d.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!d.bus) throw std::runtime_error("cannot reach the session bus: " + take_error(err));

  d.node = g_dbus_node_info_new_for_xml(kItemXml, &err);
  if (!d.node) throw std::runtime_error(take_error(err));
  static const GDBusInterfaceVTable vtable = {Impl::on_method, Impl::on_get_property, nullptr, {}};
  d.registration = g_dbus_connection_register_object(d.bus, kItemPath, d.node->interfaces[0], &vtable, &d,
                                                     nullptr, &err);
  if (!d.registration) throw std::runtime_error("cannot publish the tray item: " + take_error(err));

  static int instances = 0;
  // The counter keeps several trays in one process apart: process 4242 gives
  // "org.kde.StatusNotifierItem-4242-1", then "-2". It is a plain int, which relies on
  // construction staying on the main thread.
  d.bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++instances);
  constexpr guint32 kDoNotQueue = 4;
  GVariant* reply = g_dbus_connection_call_sync(
      d.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", d.bus_name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, &err);
  if (!reply) throw std::runtime_error("cannot own " + d.bus_name + ": " + take_error(err));
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  // 1 means this connection is now the name's primary owner. Any other reply leaves owns_name
  // false, so the destructor does not release a name it never gained.
  if (result != 1) throw std::runtime_error("cannot own " + d.bus_name + ": the name is taken");
  d.owns_name = true;

  d.menu = dbusmenu_server_new(kMenuPath);
  if (!d.menu) throw std::runtime_error("cannot publish the tray menu");
  d.set_menu(options.menu);

  // Comes last because a host may read the item and its menu as soon as it is told of them. A
  // watcher that is already running is reported too, so no separate first registration is needed.
  d.watcher_watch = g_bus_watch_name_on_connection(d.bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   Impl::on_watcher_appeared, nullptr, &d, nullptr);
}

// Defined here because destroying the unique_ptr needs the full Impl, which the header only
// declares.
StatusNotifierTray::~StatusNotifierTray() = default;

void StatusNotifierTray::set_menu(const std::vector<TrayMenuItem>& items) { impl_->set_menu(items); }

// Changes the label beside the icon, not the Title property, which keeps the application's name.
// The text is sent as both label and guide, as property() also reports them. An unchanged text
// sends nothing.
void StatusNotifierTray::set_title(const std::string& title) {
  if (impl_->label == title) return;
  impl_->label = title;
  impl_->emit("XAyatanaNewLabel", g_variant_new("(ss)", title.c_str(), title.c_str()));
}

void StatusNotifierTray::set_tooltip(const std::string& tooltip) {
  if (impl_->tooltip == tooltip) return;
  impl_->tooltip = tooltip;
  // This signal carries no text: the host reads the ToolTip property again, so the field must be
  // stored first.
  impl_->emit("NewToolTip", nullptr);
}

const std::string& StatusNotifierTray::bus_name() const { return impl_->bus_name; }

}  // namespace tarvolen

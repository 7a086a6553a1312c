// "plugin:opener|open_url", "open_path", "reveal_item_in_dir": hands addresses and files
// to the desktop's default handlers and shows files in the file manager.
#include <filesystem>
#include <memory>
#include <set>

#include "config/permissions.h"
#include "host/services.h"

namespace tarvolen {

namespace {

// The call's scope entries (the command's own and the opener's global scope) decide;
// a named program is never in them: only the default handler may open anything.
void require_open_url(const Invocation& inv, const std::string& url, const std::optional<std::string>& with) {
  // A set `with` ends the check at once, even when it is an empty string: the scope is not
  // consulted and the call is refused whatever the address.
  bool allowed = !with && permissions().scope_for(inv.window_label, inv.args.command()).allows_url(url);
  if (!allowed) throw CommandError("Not allowed to open url " + url + (with ? " with " + *with : ""));
}

// The same rule for files, judged on the plain path as the page sent it. The caller runs this
// before file_uri, so scope entries are compared with "/tmp/a b" and not with its escaped URI
// form.
void require_open_path(const Invocation& inv, const std::string& path, const std::optional<std::string>& with) {
  bool allowed = !with && permissions().scope_for(inv.window_label, inv.args.command()).allows_path(path);
  if (!allowed) throw CommandError("Not allowed to open path " + path + (with ? " with " + *with : ""));
}

std::string file_uri(const std::string& path) {
  GError* err = nullptr;
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
  if (!uri) {
    std::string reason = err ? err->message : "not an absolute path";
    if (err) g_error_free(err);
    throw CommandError("failed to open " + path + ": " + reason);
  }
  std::string out = uri;
  g_free(uri);
  return out;
}

// What one reveal call needs after its D-Bus request has left. It keeps the window's label, not a
// pointer, so the window is looked up again when a folder is opened. `host` is borrowed and has to
// outlive the request. Whoever holds the request calls `done` to answer the page.
struct RevealRequest {
  HostAccess* host;
  std::string label;
  std::set<std::string> folders;
  std::function<void(Answer)> done;
};

// Opens each distinct folder in turn and answers once for the whole call. The first folder that
// fails ends the loop and its reason becomes the answer; folders opened before it stay open.
void reveal_by_opening_folders(std::unique_ptr<RevealRequest> r) {
  try {
    for (const auto& f : r->folders) launch_default_handler(r->host->find_window(r->label), file_uri(f));
    r->done(Answer::value_of(nullptr));
  } catch (const CommandError& e) {
    r->done(Answer::error_of(e.what()));
  }
}

void on_show_items(GObject* bus, GAsyncResult* res, gpointer data) {
  // Takes back the ownership that r.release() gave up when the call was sent, so the request is
  // freed on both paths below.
  std::unique_ptr<RevealRequest> r(static_cast<RevealRequest*>(data));
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, &err);
  if (!reply) {
    g_error_free(err);
    reveal_by_opening_folders(std::move(r));  // no file manager that selects items here
    return;
  }
  g_variant_unref(reply);
  r->done(Answer::value_of(nullptr));
}

}  // namespace

// The launch context is optional: without a display the handler is launched with none, and without
// a parent window the context keeps its default screen.
void launch_default_handler(HostWindow* parent, const std::string& uri) {
  GdkAppLaunchContext* launch = nullptr;
  if (GdkDisplay* display = gdk_display_get_default()) {
    launch = gdk_display_get_app_launch_context(display);
    gdk_app_launch_context_set_timestamp(launch, GDK_CURRENT_TIME);
    if (parent && parent->window) gdk_app_launch_context_set_screen(launch, gtk_window_get_screen(parent->window));
  }
  GError* err = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), launch ? G_APP_LAUNCH_CONTEXT(launch) : nullptr, &err);
  if (launch) g_object_unref(launch);
  if (!ok) {
    std::string reason = err ? err->message : "no handler";
    if (err) g_error_free(err);
    throw CommandError("failed to open " + uri + ": " + reason);
  }
}

void register_opener_commands(CommandTable& t, HostAccess& host) {
  t.add({"plugin:opener|open_url", Mode::Sync,
         [&host](Invocation& inv) -> json {
           auto url = inv.args.required<std::string>("url");
           auto with = inv.args.optional<std::string>("with");
           require_open_url(inv, url, with);
           launch_default_handler(host.find_window(inv.window_label), url);
           return nullptr;
         },
         true});

  t.add({"plugin:opener|open_path", Mode::Sync,
         [&host](Invocation& inv) -> json {
           auto path = inv.args.required<std::string>("path");
           auto with = inv.args.optional<std::string>("with");
           // The check comes before the URI is built, so a path outside the scope is refused as
           // not allowed, even when it is also relative.
           require_open_path(inv, path, with);
           launch_default_handler(host.find_window(inv.window_label), file_uri(path));
           return nullptr;
         },
         true});

  // Showing a file in its folder runs nothing of the file, so any existing absolute path
  // may be shown. The file manager's ShowItems selects the items; without a file manager on
  // the session bus, the folders holding them are opened instead.
  t.add({"plugin:opener|reveal_item_in_dir", Mode::Async,
         [&host](Invocation& inv) -> json {
           auto paths = inv.args.required<std::vector<std::string>>("paths");
           if (paths.empty()) throw CommandError("no path to reveal");
           std::vector<std::string> uris;
           std::set<std::string> folders;
           for (const auto& p : paths) {
             std::error_code ec;
             // Each path is checked before anything is shown, so one bad path refuses the whole
             // call. Passing `ec` makes a lookup error count as "does not exist" instead of
             // throwing a filesystem exception.
             if (p.empty() || p[0] != '/' || !std::filesystem::exists(p, ec))
               throw CommandError("failed to reveal " + p + ": No such file or directory");
             uris.push_back(file_uri(p));
             // Normalising first lets different spellings share one folder: "/home/u/a.txt" and
             // "/home/u/x/../b.txt" both give "/home/u", which the set keeps once.
             folders.insert(std::filesystem::path(p).lexically_normal().parent_path().string());
           }
           std::string label = inv.window_label;
           // The body runs off the main thread, while the fallback's launch_default_handler must
           // run on it. The worker waits here until `done` delivers the answer.
           return await_on_main([&host, uris, folders, label](std::function<void(Answer)> done) {
             auto r = std::make_unique<RevealRequest>(RevealRequest{&host, label, folders, std::move(done)});
             GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
             if (!bus) {
               reveal_by_opening_folders(std::move(r));
               return;
             }
             GVariantBuilder items;
             g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
             for (const auto& u : uris) g_variant_builder_add(&items, "s", u.c_str());
             // The request travels as a raw pointer and on_show_items becomes its owner. After
             // 5000 ms without a reply the call fails, and the folders are opened instead.
             g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                    "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_show_items, r.release());
             g_object_unref(bus);
           });
         },
         true});
}

}  // namespace tarvolen

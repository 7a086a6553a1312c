// "plugin:notification|...": desktop notifications through libnotify. There is no
// permission to ask for on this desktop, so the permission queries answer granted.
#include <libnotify/notify.h>

#include <mutex>

#include "host/services.h"

namespace tarvolen {

void register_notification_commands(CommandTable& t, HostAccess& host) {
  t.add({"plugin:notification|is_permission_granted", Mode::Sync, [](Invocation&) { return json(true); }, true});
  t.add({"plugin:notification|request_permission", Mode::Sync, [](Invocation&) { return json("granted"); }, true});
  t.add({"plugin:notification|permission_state", Mode::Sync, [](Invocation&) { return json("granted"); }, true});

  // Sending talks to the notification server over D-Bus and may wait for it: done on a
  // worker, one at a time.
  std::string app_name = host.context().config.identity.product_name;
  auto send = [app_name](Invocation& inv) -> json {
    std::string title = inv.args.required<std::string>("title");
    std::string body = inv.args.optional_or<std::string>("body", "");
    std::string icon = inv.args.optional_or<std::string>("icon", "");
    static std::mutex mu;
    std::lock_guard lock(mu);
    if (!notify_is_initted() && !notify_init(app_name.c_str()))
      throw CommandError("failed to send the notification: the notification service is not available");
    NotifyNotification* n =
        notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), icon.empty() ? nullptr : icon.c_str());
    GError* err = nullptr;
    gboolean ok = notify_notification_show(n, &err);
    g_object_unref(n);
    if (!ok) {
      std::string reason = err ? err->message : "unknown error";
      if (err) g_error_free(err);
      throw CommandError("failed to send the notification: " + reason);
    }
    return nullptr;
  };
  t.add({"plugin:notification|notify", Mode::Async, send, true});
  t.add({"plugin:notification|show", Mode::Async, send, true});
}

}  // namespace tarvolen

// The platform services that need the window or the desktop, each registered as
// "plugin:GROUP|COMMAND" with `platform = true`, so the calling window's permission set
// applies before a body runs.
#pragma once

#include "host/host_access.h"

namespace tarvolen {

void register_dialog_commands(CommandTable& t, HostAccess& host);
void register_notification_commands(CommandTable& t, HostAccess& host);
void register_clipboard_commands(CommandTable& t, HostAccess& host);
void register_opener_commands(CommandTable& t, HostAccess& host);
void register_shell_commands(CommandTable& t, HostAccess& host);
void register_process_commands(CommandTable& t, HostAccess& host);
void register_global_shortcut_commands(CommandTable& t, HostAccess& host);
void register_window_commands(CommandTable& t, HostAccess& host);

// Per-window wiring done when a window is created: focus events, file drops.
void attach_window_services(HostAccess& host, HostWindow& window);

// The OS facts placed in every page: platform "linux", arch, family, version, type,
// locale, hostname, eol, exeExtension.
json os_facts();

// Opens a URI (http, https, mailto, tel, file) with the desktop's default handler.
// Main thread; throws CommandError with the desktop's reason.
void launch_default_handler(HostWindow* parent, const std::string& uri);

}  // namespace tarvolen

/*
 * Adds the file system, path and HTTP commands to the table, and hooks the exit to clear file
 * watches before shutting down the HTTP client.
 */
#include "platform/service_commands.h"

#include "platform/fs_watch.h"
#include "platform/http_client.h"
#include "platform/services.h"

namespace tarvolen {

void register_platform_service_commands(CommandTable& t) {
  register_fs_commands(t);
  register_path_commands(t);
  register_http_commands(t);
}

void register_platform_service_state(Core& core) {
  core.add_exit_hook([](StateRegistry&) {
    watch_registry().clear();
    HttpClient::instance().shutdown();
  });
}

}  // namespace tarvolen

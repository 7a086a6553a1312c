// "plugin:process|exit" and "restart": both leave through the program's normal exit path
// (exit hooks, windows closed) after the answer has gone out.
#include "host/services.h"

namespace tarvolen {

void register_process_commands(CommandTable& t, HostAccess& host) {
  t.add({"plugin:process|exit", Mode::Sync,
         [&host](Invocation& inv) -> json {
           host.request_exit(inv.args.optional_or<int32_t>("code", 0));
           return nullptr;
         },
         true});
  t.add({"plugin:process|restart", Mode::Sync,
         [&host](Invocation&) -> json {
           host.request_restart();
           return nullptr;
         },
         true});
}

}  // namespace tarvolen

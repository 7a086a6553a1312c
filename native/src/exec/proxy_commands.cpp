/*
 * Exposes the process-wide proxy as synchronous commands that read their arguments by name and
 * answer in JSON.
 */
#include "exec/proxy_commands.h"

#include "exec/proxy.h"

namespace tarvolen {

void register_proxy_commands(CommandTable& t) {
  t.add({"start_network_proxy", Mode::Sync, [](Invocation& inv) -> json {
           auto whitelist = inv.args.required<std::vector<std::string>>("whitelist");
           bool allow_private = inv.args.required<bool>("allowPrivateNetworks");
           // No options are passed, so a proxy started by command runs with the ProxyOptions
           // defaults.
           return start_network_proxy(whitelist, allow_private);
         }});
  t.add({"update_network_whitelist", Mode::Sync, [](Invocation& inv) -> json {
           auto whitelist = inv.args.required<std::vector<std::string>>("whitelist");
           bool allow_private = inv.args.required<bool>("allowPrivateNetworks");
           // Does nothing before a start, yet the command still answers null, so the caller cannot
           // tell.
           update_network_whitelist(whitelist, allow_private);
           return nullptr;
         }});
  t.add({"get_network_proxy_port", Mode::Sync, [](Invocation&) -> json {
           auto port = network_proxy_port();
           return port ? json(*port) : json(nullptr);
         }});
}

}  // namespace tarvolen

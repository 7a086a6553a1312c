// "plugin:shell|...": the shell's open, limited to targets that match the configured
// pattern. No program is in the shell's scope, so running one is always refused.
#include <regex>

#include "host/logic/shell_scope.h"
#include "host/services.h"

namespace tarvolen {

void register_shell_commands(CommandTable& t, HostAccess& host) {
  const ShellSettings& settings = host.context().config.shell;
  auto pattern = std::make_shared<std::regex>(settings.open_pattern, std::regex::ECMAScript);
  bool open_enabled = settings.open;

  t.add({"plugin:shell|open", Mode::Sync,
         [&host, pattern, open_enabled](Invocation& inv) -> json {
           auto target = inv.args.required<std::string>("path");
           if (auto with = inv.args.optional<std::string>("with")) throw CommandError(program_refusal(*with));
           if (!open_enabled || !shell_open_allowed(*pattern, target)) throw CommandError(open_refusal(target));
           launch_default_handler(host.find_window(inv.window_label), target);
           return nullptr;
         },
         true});

  for (const char* name : {"plugin:shell|execute", "plugin:shell|spawn"}) {
    t.add({name, Mode::Sync,
           [](Invocation& inv) -> json { throw CommandError(program_refusal(inv.args.required<std::string>("program"))); },
           true});
  }
  // Nothing can have been spawned, so there is no child to signal or to write to.
  for (const char* name : {"plugin:shell|kill", "plugin:shell|stdin_write"}) {
    t.add({name, Mode::Sync,
           [](Invocation& inv) -> json {
             throw CommandError(program_refusal(std::to_string(inv.args.required<uint32_t>("pid"))));
           },
           true});
  }
}

}  // namespace tarvolen

// The one list of everything the dispatcher knows. Each subsystem adds its own commands.
#include "app/core.h"
#include "app/platform_commands.h"
#include "app/window_commands.h"
#include "computer_use/core/commands.h"
#include "exec/exec_commands.h"
#include "exec/proxy_commands.h"
#include "intake/intake_commands.h"
#include "platform/service_commands.h"
#include "stores/store_commands.h"

namespace tarvolen {

CommandTable build_command_table() {
  CommandTable t;
  register_platform_core_commands(t);
  register_app_window_commands(t);
  register_platform_service_commands(t);
  register_store_commands(t);
  register_exec_commands(t);
  register_proxy_commands(t);
  register_intake_commands(t);
  register_computer_use_commands(t);
  return t;
}

}  // namespace tarvolen

// The one list of everything the dispatcher knows. Each subsystem adds its own commands.
#include "app/core.h"
#include "app/platform_commands.h"

namespace tarvolen {

CommandTable build_command_table() {
  CommandTable t;
  register_platform_core_commands(t);
  return t;
}

}  // namespace tarvolen

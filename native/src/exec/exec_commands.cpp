#include "exec/exec_commands.h"

namespace tarvolen {

void register_exec_commands(CommandTable&) {}

void register_exec_state(Core&) {}

}  // namespace tarvolen

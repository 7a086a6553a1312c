#include "exec/proxy_commands.h"

namespace tarvolen {

void register_proxy_commands(CommandTable&) {}

}  // namespace tarvolen

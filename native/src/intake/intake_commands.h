// Event intake: the trigger server, the local address and the Feishu long connection.
#pragma once

#include "app/core.h"

namespace tarvolen {

void register_intake_commands(CommandTable& t);

}  // namespace tarvolen

// The whitelisting network proxy: its commands.
#pragma once

#include "app/core.h"

namespace tarvolen {

void register_proxy_commands(CommandTable& t);

}  // namespace tarvolen

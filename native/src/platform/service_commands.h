// Platform services that need no display (file system, paths, HTTP, ...), offered to pages
// as "plugin:GROUP|COMMAND" and checked against the calling window's permission set.
#pragma once

#include "app/core.h"

namespace tarvolen {

void register_platform_service_commands(CommandTable& t);

// Exit hooks: file watches stop and HTTP transfers are cancelled before the program ends.
void register_platform_service_state(Core& core);

}  // namespace tarvolen

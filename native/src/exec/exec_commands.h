// Command runners, environment, network proxy and MCP server processes.
#pragma once

#include "app/core.h"

namespace tarvolen {

void register_exec_commands(CommandTable& t);

// Before the setup step: registers the (empty) MCP process table as managed state and the
// exit hook that kills every MCP child.
void register_exec_state(Core& core);

}  // namespace tarvolen

#pragma once

#include "app/dispatcher.h"

namespace tarvolen {

// Platform services that need no window: package facts, events, well-known directories.
void register_platform_core_commands(CommandTable& t);

// "home", "appData", "temp", ... ; empty when the directory is unknown.
std::string resolve_base_directory(const std::string& name, const AppContext& ctx);

}  // namespace tarvolen

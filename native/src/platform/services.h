// The groups of display-free platform services; service_commands.cpp registers them all.
#pragma once

#include "app/dispatcher.h"

namespace tarvolen {

void register_fs_commands(CommandTable& t);    // "plugin:fs|..."
void register_path_commands(CommandTable& t);  // "plugin:path|..." helpers
void register_http_commands(CommandTable& t);  // "plugin:http|..."

}  // namespace tarvolen

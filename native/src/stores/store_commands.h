// Secret store, notice database and atomic writes: their commands and their start-up.
#pragma once

#include "app/core.h"

namespace tarvolen {

void register_store_commands(CommandTable& t);

// Part of the setup step: loads the secret store and opens the notice database, registering
// each as managed state when it could be prepared.
void setup_stores(Core& core);

}  // namespace tarvolen

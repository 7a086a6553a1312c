#include "stores/store_commands.h"

namespace tarvolen {

void register_store_commands(CommandTable&) {}

void setup_stores(Core&) {}

}  // namespace tarvolen

#include "platform/service_commands.h"

namespace tarvolen {

void register_platform_service_commands(CommandTable&) {}

}  // namespace tarvolen

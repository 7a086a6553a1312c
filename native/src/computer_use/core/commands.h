// The computer-use commands: screen capture, mouse and keyboard, window queries,
// permissions and the screen border.
#pragma once

#include "app/dispatcher.h"

namespace tarvolen {

void register_computer_use_commands(CommandTable& t);

}  // namespace tarvolen

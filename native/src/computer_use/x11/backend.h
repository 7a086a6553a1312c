// The screen, input and window services of an X11 display, for the computer-use commands.
#pragma once

#include <memory>

#include "app/core.h"
#include "computer_use/core/backend.h"

namespace tarvolen::cu {

std::shared_ptr<ScreenBackend> make_x11_screen_backend();

// Registers the X11 services as the program's screen backend.
void install_x11_screen_backend(Core& core);

}  // namespace tarvolen::cu

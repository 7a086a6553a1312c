// The screen border ("cu-overlay": a click-through frame over the main display) and the
// stop button ("cu-stop-btn") shown while the agent works the screen, and the X window
// numbers of the program's own windows.
#pragma once

#include "app/core.h"
#include "host/host_access.h"

namespace tarvolen::cu {

// Registers the border windows and window numbers of this window host for the commands.
void install_border_windows(Core& core, HostAccess& host);

}  // namespace tarvolen::cu

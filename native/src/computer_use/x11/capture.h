// Reading the screen of an X server: the monitors (RandR), a rectangle of the root window
// (MIT-SHM, else GetImage), and the picture without one window and those in front of it,
// put together from the windows below (Composite).
#pragma once

#include "computer_use/x11/connection.h"

namespace tarvolen::cu::x11 {

// The active monitors, the primary one first, at most 16; the whole root window when the
// server has no RandR monitors. Throws BackendError.
std::vector<Monitor> list_monitors(Connection& c);

// How the pixels come from the server: through the connection's shared memory segment
// where the server can share memory with us, else in the reply (`Best`); or only one way.
enum class Transfer { Best, SharedMemory, Socket };

// A rectangle of the root window as it shows now, cut to the screen's current size.
// Throws BackendError.
RgbaImage capture_root(Connection& c, const Rect& area, Transfer how = Transfer::Best);

// Whether a compositing manager has taken the screen (owns its _NET_WM_CM_Sn selection).
bool compositing_manager_running(Connection& c);

// Every monitor without `window` and the windows in front of it. Throws BelowCaptureError.
RgbaImage capture_below(Connection& c, uint32_t window);

}  // namespace tarvolen::cu::x11

// The front window, full screen and activation through the window manager (EWMH), and
// what this display allows.
#pragma once

#include "computer_use/x11/connection.h"

namespace tarvolen::cu::x11 {

// These three throw std::runtime_error with the reason.
ActiveWindowInfo active_window(Connection& c);
FullscreenState fullscreen(Connection& c);
void activate(Connection& c, const std::string& name);

PermissionStatus permissions();

}  // namespace tarvolen::cu::x11

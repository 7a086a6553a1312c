// The window host: GTK application, the main window with its web view, the page protocol
// that serves the embedded interface, and the bridge that carries calls and events.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/core.h"
#include "app/host_services.h"

namespace tarvolen {

struct HostOptions {
  bool automation = false;  // started by a WebDriver session
};

// Platform plugins, registered in this order. Each is our own service layer.
const std::vector<std::string>& platform_plugin_names();

int run_app(int argc, char** argv);

}  // namespace tarvolen

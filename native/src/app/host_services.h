// What the window host offers to commands. The command-line driver has no window, so
// commands that need one get a null host and answer that there is none.
#pragma once

#include <string>

namespace tarvolen {

inline constexpr const char* kNoWindowText = "no window: this command needs the application window";

class HostServices {
 public:
  virtual ~HostServices() = default;
  virtual void show_main_window() = 0;
  virtual void hide_main_window() = 0;
  // Leaves the event loop; the process then ends with `code` after the exit handling.
  virtual void request_exit(int code) = 0;
};

}  // namespace tarvolen

// What the window host offers to commands. The command-line driver has no window, so
// commands that need one get a null host and answer that there is none.
#pragma once

#include <string>
#include <vector>

namespace tarvolen {

inline constexpr const char* kNoWindowText = "no window: this command needs the application window";

// One line of the tray menu. Labels are shown exactly as given.
struct TrayMenuItem {
  std::string id;
  std::string label;
  bool enabled = false;

  bool operator==(const TrayMenuItem&) const = default;
};

class HostServices {
 public:
  virtual ~HostServices() = default;
  virtual void show_main_window() = 0;
  virtual void hide_main_window() = 0;
  // Leaves the event loop; the process then ends with `code` after the exit handling.
  virtual void request_exit(int code) = 0;
  // The tray's menu, replaced as a whole; and the text beside its icon with its tooltip.
  // Both do nothing when there is no tray, and ignore what the desktop refuses.
  virtual void set_tray_menu(const std::vector<TrayMenuItem>& items) = 0;
  virtual void set_tray_title_and_tooltip(const std::string& title, const std::string& tooltip) = 0;
};

}  // namespace tarvolen

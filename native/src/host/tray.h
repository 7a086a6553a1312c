// The tray icon on Linux desktops: a StatusNotifierItem on the session bus with its menu
// published over dbusmenu. The desktop's tray host draws it; a left click arrives as
// Activate, and the menu opens on the right button only (the item is not a menu).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/window_commands.h"

namespace tarvolen {

struct TrayIcon {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

class StatusNotifierTray {
 public:
  struct Handlers {
    std::function<void(TrayIconEvent)> icon_event;
    std::function<void(const std::string& item)> menu_event;
  };

  struct Options {
    std::string id;     // the item's identifier for the tray host
    std::string title;  // the application's name in the tray host's lists
    TrayIcon icon;
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
  };

  // Puts the item on the session bus and announces it to the tray host whenever one is
  // there. Throws std::runtime_error naming the failure when it cannot be published.
  // Main thread only, like every member.
  StatusNotifierTray(const Options& options, Handlers handlers);
  ~StatusNotifierTray();
  StatusNotifierTray(const StatusNotifierTray&) = delete;
  StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

  // Replaces the menu as a whole.
  void set_menu(const std::vector<TrayMenuItem>& items);
  // The text beside the icon (empty shows none) and the tooltip.
  void set_title(const std::string& title);
  void set_tooltip(const std::string& tooltip);

  const std::string& bus_name() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvolen

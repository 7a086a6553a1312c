// The application's window and tray commands ("window_show", "window_hide", "app_exit",
// "update_tray_menu", "update_tray_notice_count"), the tray's contents and what its
// clicks do. The host draws the tray; everything here needs no display.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/host_services.h"

namespace tarvolen {

inline constexpr const char* kTrayTooltip = "Tarvolen AI";
inline constexpr const char* kTrayShowItem = "show";
inline constexpr const char* kTrayQuitItem = "quit";

// One instant-messaging channel as the interface reports it for the tray.
struct IMTrayStatus {
  std::string platform;
  std::string label;
  uint32_t sessions = 0;
};

// The full menu: the channel section, the active-triggers line, the separator line and
// the two actions.
std::vector<TrayMenuItem> tray_menu_items(const std::vector<IMTrayStatus>& channels, uint32_t trigger_count);
// The menu the tray starts with: the two actions only.
std::vector<TrayMenuItem> initial_tray_menu_items();

struct TrayNoticeTexts {
  std::string title;    // beside the icon; empty shows nothing
  std::string tooltip;
};
TrayNoticeTexts tray_notice_texts(uint32_t pending);

// What the desktop reports about the icon. Only the primary click (the left button,
// reported on release) does something.
enum class TrayIconEvent { PrimaryClick, SecondaryClick, ContextMenu, Scroll };

void handle_tray_icon_event(HostServices& host, TrayIconEvent event);
// `item` is the clicked item's identifier; it serves whatever menu the tray holds.
void handle_tray_menu_event(HostServices& host, const std::string& item);

void register_app_window_commands(CommandTable& t);

}  // namespace tarvolen

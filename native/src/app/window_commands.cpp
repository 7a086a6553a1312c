/*
 * Turns the page's window and tray commands into calls on the host, and clicks on the tray into
 * calls on the same host. Menu items and notice texts are computed from the arguments alone and
 * then handed over whole, so no tray state is kept here. The item identifiers join the two
 * directions: those put into the menu are the ones compared when an item is clicked.
 */
#include "app/window_commands.h"

// The specialisation must be declared before the code below first reads such a record, or the
// general template would be instantiated for it.
template <>
struct tarvolen::ArgReader<tarvolen::IMTrayStatus> {
  static IMTrayStatus read(const ValueRef& r) {
    RecordFields f(r, "struct IMTrayStatus");
    IMTrayStatus s;
    s.platform = f.required<std::string>("platform");
    s.label = f.required<std::string>("label");
    s.sessions = f.required<uint32_t>("sessions");
    return s;
  }
};

namespace tarvolen {

namespace {

// Both menus take their action items from these two functions, so the identifiers stay the same
// whichever menu is up.
TrayMenuItem show_item() { return {kTrayShowItem, "Show Tarvolen AI / 显示窗口", true}; }
TrayMenuItem quit_item() { return {kTrayQuitItem, "Quit / 退出", true}; }

// The command-line driver has no window and no tray.
HostServices& window_host(Invocation& inv) {
  if (!inv.host) throw CommandError(kNoWindowText);
  return *inv.host;
}

}  // namespace

// One channel with platform "a", label "Work" and 2 sessions, and no triggers, gives five items:
// the header, "im_a" reading "  Work · 2 sessions", the separator, show and quit.
std::vector<TrayMenuItem> tray_menu_items(const std::vector<IMTrayStatus>& channels, uint32_t trigger_count) {
  std::vector<TrayMenuItem> items;
  if (!channels.empty()) {
    items.push_back({"im_header", "── IM ──", false});
    for (const auto& c : channels)
      items.push_back({"im_" + c.platform, "  " + c.label + " · " + std::to_string(c.sessions) + " sessions", false});
  }
  if (trigger_count > 0)
    items.push_back({"triggers", "⚡ " + std::to_string(trigger_count) + " triggers active", false});
  // A disabled line rather than a native separator, so every desktop draws it the same.
  items.push_back({"sep", "────────────", false});
  items.push_back(show_item());
  items.push_back(quit_item());
  return items;
}

std::vector<TrayMenuItem> initial_tray_menu_items() { return {show_item(), quit_item()}; }

// A count of 3 gives the title "3" and a tooltip ending in "— 3 pending"; 0 gives an empty title
// and the plain tooltip.
TrayNoticeTexts tray_notice_texts(uint32_t pending) {
  if (pending == 0) return {"", kTrayTooltip};
  return {std::to_string(pending), std::string(kTrayTooltip) + " — " + std::to_string(pending) + " pending"};
}

void handle_tray_icon_event(HostServices& host, TrayIconEvent event) {
  if (event == TrayIconEvent::PrimaryClick) host.show_main_window();
}

// Other identifiers, such as those of the disabled lines, are ignored.
void handle_tray_menu_event(HostServices& host, const std::string& item) {
  if (item == kTrayShowItem) host.show_main_window();
  else if (item == kTrayQuitItem) host.request_exit(0);
}

void register_app_window_commands(CommandTable& t) {
  t.add({"window_show", Mode::Sync, [](Invocation& inv) {
           window_host(inv).show_main_window();
           return json(nullptr);
         }});
  t.add({"window_hide", Mode::Sync, [](Invocation& inv) {
           window_host(inv).hide_main_window();
           return json(nullptr);
         }});
  t.add({"app_exit", Mode::Sync, [](Invocation& inv) {
           window_host(inv).request_exit(0);
           return json(nullptr);
         }});
  // Arguments are read before the host is asked for, so a malformed call is refused the
  // same way with or without a window.
  t.add({"update_tray_menu", Mode::Sync, [](Invocation& inv) {
           auto channels = inv.args.required<std::vector<IMTrayStatus>>("imChannels");
           auto triggers = inv.args.required<uint32_t>("triggerCount");
           window_host(inv).set_tray_menu(tray_menu_items(channels, triggers));
           return json(nullptr);
         }});
  t.add({"update_tray_notice_count", Mode::Sync, [](Invocation& inv) {
           // The count is read before the host is asked for, in the same order as in the menu
           // command.
           auto texts = tray_notice_texts(inv.args.required<uint32_t>("count"));
           window_host(inv).set_tray_title_and_tooltip(texts.title, texts.tooltip);
           return json(nullptr);
         }});
}

}  // namespace tarvolen

// The tray's contents and the window commands as the core sees them: what each command
// asks of the window host, with a host that only records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core.h"
#include "app/window_commands.h"
#include "config/app_config.h"

using namespace tarvolen;

namespace {

using Items = std::vector<TrayMenuItem>;

// The three fixed entries close each menu in the table below. The separator is an ordinary item
// with its own id, disabled so that it cannot be chosen.
const TrayMenuItem kSep{"sep", "────────────", false};
const TrayMenuItem kShow{"show", "Show Tarvolen AI / 显示窗口", true};
const TrayMenuItem kQuit{"quit", "Quit / 退出", true};

// Renders a menu one item per line for failure messages, with the label in brackets so that
// leading spaces can be seen.
std::string describe(const Items& items) {
  std::string out;
  for (const auto& i : items) out += i.id + " [" + i.label + "] " + (i.enabled ? "on" : "off") + "\n";
  return out;
}

// Checks the two independent sections: the channel header appears only with at least one channel,
// and the trigger line only with a count above zero. A channel with 0 sessions still gets its
// line, and the wording stays plural for 1.
TEST(TrayMenuItems, FollowTheChannelsAndTriggers) {
  struct Case {
    const char* name;
    std::vector<IMTrayStatus> channels;
    uint32_t triggers;
    Items expected;
  };
  const Case cases[] = {
      {"nothing to report", {}, 0, {kSep, kShow, kQuit}},
      {"two channels and three triggers",
       {{"feishu", "● Feishu", 2}, {"slack", "○ Slack", 0}},
       3,
       {{"im_header", "── IM ──", false},
        {"im_feishu", "  ● Feishu · 2 sessions", false},
        {"im_slack", "  ○ Slack · 0 sessions", false},
        {"triggers", "⚡ 3 triggers active", false},
        kSep, kShow, kQuit}},
      {"triggers without channels", {}, 1, {{"triggers", "⚡ 1 triggers active", false}, kSep, kShow, kQuit}},
      // Labels are the interface's own text: kept exactly, underscores and all.
      {"label kept literally, largest count",
       {{"my_bot", "_a__b_", 4294967295u}},
       0,
       {{"im_header", "── IM ──", false}, {"im_my_bot", "  _a__b_ · 4294967295 sessions", false}, kSep, kShow, kQuit}},
  };
  for (const auto& c : cases) {
    Items got = tray_menu_items(c.channels, c.triggers);
    EXPECT_EQ(got, c.expected) << c.name << "\n" << describe(got);
  }
  // The menu used before any report has no separator, unlike the one built from empty data, which
  // starts with it.
  EXPECT_EQ(initial_tray_menu_items(), (Items{kShow, kQuit}));
}

// Zero is the special case: the title becomes empty, which leaves no number beside the icon, and
// the tooltip drops its count instead of saying 0 pending.
TEST(TrayNoticeTexts, CountBesideTheIconAndInTheTooltip) {
  EXPECT_EQ(tray_notice_texts(12).title, "12");
  EXPECT_EQ(tray_notice_texts(12).tooltip, "Tarvolen AI — 12 pending");
  EXPECT_EQ(tray_notice_texts(1).tooltip, "Tarvolen AI — 1 pending");
  EXPECT_EQ(tray_notice_texts(0).title, "");
  EXPECT_EQ(tray_notice_texts(0).tooltip, "Tarvolen AI");
}

// Writes down what was asked of it, one line per call.
class RecordingHost : public HostServices {
 public:
  void show_main_window() override { calls.push_back("show"); }
  void hide_main_window() override { calls.push_back("hide"); }
  void request_exit(int code) override { calls.push_back("exit " + std::to_string(code)); }
  void set_tray_menu(const std::vector<TrayMenuItem>& items) override {
    // The log notes just that a menu arrived. The items are kept apart, so a test can compare them
    // as values.
    calls.push_back("menu");
    menu = items;
  }
  void set_tray_title_and_tooltip(const std::string& t, const std::string& tip) override {
    calls.push_back("title [" + t + "] tooltip [" + tip + "]");
  }
  std::vector<std::string> calls;
  Items menu;
};

class WindowCommands : public ::testing::Test {
 protected:
  // The core receives the host's address, so host_ is declared before core_: members are built in
  // declaration order and destroyed in reverse, which keeps the host alive for the core's whole
  // life.
  WindowCommands() : core_(build_app_context({}), &host_) {}

  Answer call(const std::string& name, json args = json::object()) {
    Answer out;
    // The callback writes to a local by reference, so this helper suits commands that answer
    // before dispatch returns. One that answers later would need the waiting kind of call.
    core_.dispatcher().dispatch(name, Payload::from_json(std::move(args)), "main", [&](Answer a) { out = std::move(a); });
    return out;
  }

  RecordingHost host_;
  Core core_;
};

TEST_F(WindowCommands, EachCommandAsksTheHostOnceAndAnswersNull) {
  struct Case {
    const char* command;
    json args;
    std::string expected_call;
  };
  const Case cases[] = {
      {"window_show", json::object(), "show"},
      {"window_hide", json::object(), "hide"},
      {"app_exit", json::object(), "exit 0"},
      {"update_tray_notice_count", {{"count", 12}}, "title [12] tooltip [Tarvolen AI — 12 pending]"},
      {"update_tray_notice_count", {{"count", 0}}, "title [] tooltip [Tarvolen AI]"},
      {"update_tray_menu", {{"imChannels", json::array()}, {"triggerCount", 0}}, "menu"},
  };
  for (const auto& c : cases) {
    // The host is shared by all cases in the loop, so its log is emptied before each command.
    host_.calls.clear();
    Answer a = call(c.command, c.args);
    EXPECT_TRUE(a.ok) << c.command << ": " << a.error;
    EXPECT_EQ(a.value, json(nullptr)) << c.command;
    // Comparing with a one-element list proves both what was asked and that it was asked exactly
    // once.
    EXPECT_EQ(host_.calls, std::vector<std::string>{c.expected_call}) << c.command << " " << c.args.dump();
  }
}

TEST_F(WindowCommands, TrayMenuGetsTheBuiltItemsAndIgnoresUnknownMembers) {
  // The extra members stand at both levels, inside a channel record and beside the named
  // arguments, and neither may cause a refusal.
  json args = {{"imChannels",
                {{{"platform", "feishu"}, {"label", "● Feishu"}, {"sessions", 2}, {"connected", true}},
                 {{"platform", "slack"}, {"label", "○ Slack"}, {"sessions", 0}}}},
               {"triggerCount", 3},
               {"extra", "ignored"}};
  ASSERT_TRUE(call("update_tray_menu", args).ok);
  // The expected menu comes from the builder itself, whose output for these same inputs is spelled
  // out in the TrayMenuItems test.
  EXPECT_EQ(host_.menu, tray_menu_items({{"feishu", "● Feishu", 2}, {"slack", "○ Slack", 0}}, 3)) << describe(host_.menu);
}

TEST_F(WindowCommands, MalformedArgumentsChangeNothing) {
  // The first channel is valid and the second lacks its label. The whole list must be read before
  // the host is called, or a partial menu would get through.
  Answer a = call("update_tray_menu",
                  {{"imChannels", {{{"platform", "feishu"}, {"label", "● Feishu"}, {"sessions", 2}}, {{"platform", "x"}, {"sessions", 1}}}},
                   {"triggerCount", 1}});
  EXPECT_EQ(a.error, "invalid args `imChannels` for command `update_tray_menu`: missing field `label`");
  a = call("update_tray_notice_count", {{"count", -3}});
  EXPECT_EQ(a.error, "invalid args `count` for command `update_tray_notice_count`: invalid value: integer `-3`, expected u32");
  // The streamed part is evaluated only when the check fails, so front() is not reached on an
  // empty list.
  EXPECT_TRUE(host_.calls.empty()) << host_.calls.front();
}

TEST(TrayEvents, OnlyThePrimaryClickAndTheTwoActionsDoAnything) {
  struct Case {
    const char* what;
    std::function<void(HostServices&)> event;
    std::vector<std::string> expected;
  };
  // Menu events are told apart by item id. The disabled lines are sent as well, to show that an id
  // other than show or quit leaves the host alone.
  const Case cases[] = {
      {"left click", [](HostServices& h) { handle_tray_icon_event(h, TrayIconEvent::PrimaryClick); }, {"show"}},
      {"middle click", [](HostServices& h) { handle_tray_icon_event(h, TrayIconEvent::SecondaryClick); }, {}},
      {"right click", [](HostServices& h) { handle_tray_icon_event(h, TrayIconEvent::ContextMenu); }, {}},
      {"scroll", [](HostServices& h) { handle_tray_icon_event(h, TrayIconEvent::Scroll); }, {}},
      {"show item", [](HostServices& h) { handle_tray_menu_event(h, "show"); }, {"show"}},
      {"quit item", [](HostServices& h) { handle_tray_menu_event(h, "quit"); }, {"exit 0"}},
      {"channel line", [](HostServices& h) { handle_tray_menu_event(h, "im_feishu"); }, {}},
      {"separator line", [](HostServices& h) { handle_tray_menu_event(h, "sep"); }, {}},
      {"triggers line", [](HostServices& h) { handle_tray_menu_event(h, "triggers"); }, {}},
  };
  for (const auto& c : cases) {
    // A new host for each case keeps one event's calls out of the next case's comparison.
    RecordingHost host;
    c.event(host);
    EXPECT_EQ(host.calls, c.expected) << c.what;
  }
}

}  // namespace

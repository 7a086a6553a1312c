// The computer-use commands on a real X server (Xvfb with openbox): pictures checked at
// known pixels, input as a real program (xev, xterm) receives it, and the window queries
// against real windows.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "computer_use/core/image.h"
#include "computer_use/x11/backend.h"
#include "cu_harness.h"
#include "cu_x11_rig.h"

#include <xcb/randr.h>

using namespace tarvolen;
using namespace tarvolen::cu;
using cu_test::Geometry;
using cu_test::pixel;
using cu_test::Rgb;
using cu_test::XRig;

namespace {

constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kMagenta{255, 0, 255}, kWhite{255, 255, 255};

Rgb rgb(uint32_t v) { return {int(v >> 16), int((v >> 8) & 255), int(v & 255)}; }

class CuX11 : public ::testing::Test {
 protected:
  CuX11() : rig(XRig::get()) { commands.manage<ScreenBackend>(make_x11_screen_backend()); }
  ~CuX11() override { rig.reset(); }

  RgbaImage capture(json args) { return cu_test::decode_screenshot(commands.ok("capture_screen", std::move(args))); }

  XRig& rig;
  cu_test::Commands commands;
};

// ---- pictures

TEST_F(CuX11, CaptureColoursAtKnownPixelsAfterCropAndShrink) {
  rig.colour_window(0, 0, 1440, 1800, 0xff0000);
  rig.colour_window(1440, 0, 1440, 1800, 0x0000ff);
  rig.colour_window(900, 900, 180, 90, 0x00ff00);

  json r = commands.ok("capture_screen", {{"maxWidth", 1280}});
  EXPECT_EQ(r["scale_factor"], 2.25);
  RgbaImage img = cu_test::decode_screenshot(r);
  ASSERT_EQ(img.width, 1280u);
  ASSERT_EQ(img.height, 800u);
  EXPECT_EQ(pixel(img, 100, 100), kRed);
  EXPECT_EQ(pixel(img, 1200, 700), kBlue);
  EXPECT_EQ(pixel(img, 440, 420), kGreen);  // the block at 900, 900 over 2.25

  // The crop is in screen pixels; narrower than the largest width, it is not shrunk.
  img = capture({{"x", 880}, {"y", 880}, {"width", 600}, {"height", 130}, {"maxWidth", 1280}});
  ASSERT_EQ(img.width, 600u);
  ASSERT_EQ(img.height, 130u);
  EXPECT_EQ(pixel(img, 0, 0), kRed);
  EXPECT_EQ(pixel(img, 30, 30), kGreen);
  EXPECT_EQ(pixel(img, 559, 129), kRed);
  EXPECT_EQ(pixel(img, 560, 0), kBlue);

  // The command-line driver reaches the same display.
  const std::string home = std::filesystem::temp_directory_path() / "tarvolen-cu-cli";
  std::filesystem::create_directories(home);
  std::string out = rig.run("HOME=" + home + " " + TARVOLEN_CLI_PATH +
                            " invoke capture_screen '{\"x\":1430,\"y\":5,\"width\":20,\"height\":1}'");
  ASSERT_EQ(out.rfind("ok ", 0), 0u) << out;
  img = cu_test::decode_screenshot(json::parse(out.substr(3)));
  EXPECT_EQ(pixel(img, 9, 0), kRed);
  EXPECT_EQ(pixel(img, 10, 0), kBlue);
}

// Sets the root window's background to a tile of two columns, so its own pixels can be
// told from anything drawn over it; the tile is kept until the test process ends.
xcb_pixmap_t tile_root(x11::Connection& c, uint32_t even, uint32_t odd) {
  xcb_connection_t* x = c.get();
  const xcb_pixmap_t tile = xcb_generate_id(x);
  xcb_create_pixmap(x, c.screen()->root_depth, tile, c.root(), 2, 1);
  const xcb_gcontext_t gc = xcb_generate_id(x);
  xcb_create_gc(x, gc, tile, XCB_GC_FOREGROUND, &even);
  xcb_point_t p0{0, 0}, p1{1, 0};
  xcb_poly_point(x, XCB_COORD_MODE_ORIGIN, tile, gc, 1, &p0);
  xcb_change_gc(x, gc, XCB_GC_FOREGROUND, &odd);
  xcb_poly_point(x, XCB_COORD_MODE_ORIGIN, tile, gc, 1, &p1);
  xcb_change_window_attributes(x, c.root(), XCB_CW_BACK_PIXMAP, &tile);
  xcb_clear_area(x, 0, c.root(), 0, 0, 0, 0);
  c.sync();
  return tile;
}

TEST_F(CuX11, CaptureBelowAWindowShowsWhatItCovers) {
  tile_root(rig.connection(), 0x123456, 0xabcdef);
  const auto root_at = [](int x) { return rgb(x % 2 == 0 ? 0x123456 : 0xabcdef); };
  rig.spawn({"xterm", "-T", "cu-below", "-bg", "#ff0000", "-geometry", "60x10+200+200", "-e", "sleep", "600"});
  const Geometry term = rig.geometry(rig.find_window("^cu-below$"));
  ASSERT_GT(term.width, 300);
  // xeyes is shaped: outside its two eyes it shows what lies below it.
  commands.ok("mouse_move", {{"x", 0}, {"y", 0}});  // the pupils look up and left
  rig.spawn({"xeyes", "-geometry", "200x100+1200+200"});
  const Geometry eyes = rig.geometry(rig.find_window("^xeyes$"));
  ASSERT_EQ(eyes.width, 200);
  rig.colour_window(term.x + term.width - 20, term.y + 10, 100, 40, 0xff00ff);
  // The window left out, and one in front of it, which is left out too.
  const uint32_t excluded = rig.colour_window(term.x + 10, term.y + 10, eyes.x + eyes.width - term.x, 110, 0x00ff00);
  rig.colour_window(term.x + 100, term.y + 50, 60, 60, 0x0000ff);

  const int y = term.y + 30;
  RgbaImage shown = capture({});
  EXPECT_EQ(pixel(shown, term.x + 50, y), kGreen);

  RgbaImage below = cu_test::decode_screenshot(commands.ok("capture_screen_excluding", {{"excludeWindowId", excluded}}));
  ASSERT_EQ(below.width, uint32_t(XRig::kWidth));
  ASSERT_EQ(below.height, uint32_t(XRig::kHeight));
  EXPECT_EQ(pixel(below, term.x + 50, y), kRed) << "the terminal under the left-out window";
  EXPECT_EQ(pixel(below, term.x + 120, term.y + 70), kRed) << "the terminal under the window in front";
  EXPECT_EQ(pixel(below, term.x + term.width + 40, y), kMagenta);
  const int bare = term.x + term.width + 120;
  EXPECT_EQ(pixel(below, bare, y), root_at(bare)) << "the root's own background";
  EXPECT_EQ(pixel(below, bare + 1, y), root_at(bare + 1));
  EXPECT_EQ(pixel(below, eyes.x + 70, eyes.y + 70), kWhite) << "inside an eye";
  EXPECT_EQ(pixel(below, eyes.x + 2, eyes.y + 95), root_at(eyes.x + 2)) << "outside xeyes' shape";
  EXPECT_EQ(pixel(below, 5, 5), pixel(shown, 5, 5)) << "away from the left-out windows";

  // A client window inside its frame: the frame and everything in front of it go.
  const unsigned long client = rig.find_window("^cu-below$");
  below = cu_test::decode_screenshot(commands.ok("capture_screen_excluding", {{"excludeWindowId", client}}));
  EXPECT_EQ(pixel(below, term.x + 50, term.y + term.height - 5), root_at(term.x + 50));

  EXPECT_EQ(commands.err("capture_screen_excluding", {{"excludeWindowId", 0x7ffffff}}),
            "CGWindowListCreateImage returned null \u2014 no window 0x7ffffff on this display");
}

// Under a compositing manager the desktop is the wallpaper it draws, published by a
// wallpaper setter; the root's own background is not painted then and cannot stand in.
TEST_F(CuX11, CaptureBelowAWindowUnderACompositingManager) {
  x11::Connection& c = rig.connection();
  const xcb_atom_t published = c.atom("_XROOTPMAP_ID");
  const auto publish = [&](uint32_t pixmap) {
    xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, c.root(), published, XCB_ATOM_PIXMAP, 32, 1, &pixmap);
    c.sync();
  };
  rig.colour_window(400, 400, 300, 300, 0xff0000);
  const uint32_t excluded = rig.colour_window(500, 500, 400, 100, 0x00ff00);
  const int y = 550, on_red = 600, bare = 800, outside = 1000;
  const auto below = [&] {
    return cu_test::decode_screenshot(commands.ok("capture_screen_excluding", {{"excludeWindowId", excluded}}));
  };

  // Wallpapers of two columns: a real setter's picture as large as the screen, and a small
  // tile the compositing manager repeats from the screen's corner.
  const std::vector<std::pair<std::string, std::function<void()>>> wallpapers = {
      {"hsetroot",
       [&] {
         const std::string file =
             std::filesystem::temp_directory_path() / ("tarvolen-wallpaper-" + std::to_string(getpid()) + ".png");
         RgbaImage columns;
         columns.width = 2;
         columns.height = 1;
         columns.pixels = {0x12, 0x34, 0x56, 255, 0xab, 0xcd, 0xef, 255};
         const std::vector<uint8_t> png = encode_png(columns);
         std::ofstream(file, std::ios::binary)
             .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
         rig.run("hsetroot -tile '" + file + "'");
         std::filesystem::remove(file);
       }},
      {"a 2x1 tile", [&] { publish(tile_root(c, 0x123456, 0xabcdef)); }},
  };
  for (const auto& [what, put_up] : wallpapers) {
    // Put up before the compositing manager starts, as at a session's start: xcompmgr
    // redraws a changed wallpaper only where something else changes.
    put_up();
    const pid_t compositor = rig.start_compositor();
    // Which column falls on which pixel is the setter's choice: read off the bare screen.
    RgbaImage shown;
    ASSERT_TRUE(cu_test::wait_until([&] {
      shown = capture({});
      const Rgb even = pixel(shown, outside, y), odd = pixel(shown, outside + 1, y);
      return pixel(shown, bare, y) == kGreen && even != odd &&
             (even == rgb(0x123456) || even == rgb(0xabcdef)) && (odd == rgb(0x123456) || odd == rgb(0xabcdef));
    })) << what << ": xcompmgr draws the windows over the wallpaper";
    const auto desktop_at = [&](int x) { return pixel(shown, outside + ((x - outside) % 2 + 2) % 2, y); };

    const RgbaImage picture = below();
    EXPECT_EQ(pixel(picture, on_red, y), kRed) << what << ": the window under the left-out one";
    EXPECT_EQ(pixel(picture, bare, y), desktop_at(bare)) << what << ": the wallpaper where no window is under it";
    EXPECT_EQ(pixel(picture, bare + 1, y), desktop_at(bare + 1)) << what;
    EXPECT_EQ(pixel(picture, outside, y), desktop_at(outside)) << what;
    rig.stop(compositor);
  }

  // Without a wallpaper to read, the bare desktop is black, never the left-out window.
  rig.start_compositor();
  const std::vector<std::pair<std::string, std::function<void()>>> unreadable = {
      {"none published", [&] { xcb_delete_property(c.get(), c.root(), published); }},
      {"one whose picture is gone", [&] { publish(xcb_generate_id(c.get())); }},
  };
  for (const auto& [what, make] : unreadable) {
    make();
    c.sync();
    const RgbaImage picture = below();
    EXPECT_EQ(pixel(picture, on_red, y), kRed) << what;
    EXPECT_EQ(pixel(picture, bare, y), (Rgb{0, 0, 0})) << what;
  }
  xcb_delete_property(c.get(), c.root(), published);
  c.sync();
}

// ---- input, as xev reports it

struct XEvent {
  std::string type;  // "ButtonPress", "KeyRelease", ...
  std::string text;  // the whole block
  int button = 0;
  std::string keysym;  // "Control_L", "U4E2D", ...
  unsigned state = 0;
  std::string typed;  // what XLookupString gives
};

std::vector<XEvent> read_xev(const std::string& log) {
  std::vector<XEvent> out;
  std::istringstream in(log);
  std::string block, line;
  auto flush = [&] {
    std::smatch m;
    if (std::regex_search(block, m, std::regex("^(\\w+) event"))) {
      XEvent e;
      e.type = m[1];
      e.text = block;
      if (std::regex_search(block, m, std::regex("button (\\d+)"))) e.button = std::stoi(m[1]);
      if (std::regex_search(block, m, std::regex("keysym 0x[0-9a-f]+, ([^)]+)\\)"))) e.keysym = m[1];
      if (std::regex_search(block, m, std::regex("state 0x([0-9a-f]+)"))) e.state = std::stoul(m[1], nullptr, 16);
      if (std::regex_search(block, m, std::regex("XLookupString gives \\d+ bytes: (?:\\([0-9a-f ]+\\) )?\"([^\"]*)\"")))
        e.typed = m[1];
      out.push_back(e);
    }
    block.clear();
  };
  while (std::getline(in, line)) {
    if (line.empty()) flush();
    else block += line + "\n";
  }
  flush();
  return out;
}

class CuX11Input : public CuX11 {
 protected:
  void SetUp() override {
    log_ = (std::filesystem::temp_directory_path() / ("tarvolen-xev-" + std::to_string(getpid()))).string();
    rig.spawn({"xev", "-name", "cu-xev", "-geometry", "400x300+100+100", "-event", "keyboard", "-event", "button",
               "-event", "mouse", "-event", "property"},
              log_, {"LC_ALL=C.UTF-8"});
    window_ = rig.find_window("^cu-xev$");
    box_ = rig.geometry(window_);
    ASSERT_EQ(box_.width, 400);
    // Inside the window, it takes the focus.
    commands.ok("mouse_click", {{"x", box_.x + 200}, {"y", box_.y + 150}});
    ASSERT_TRUE(cu_test::wait_until([&] { return rig.run("xdotool getwindowfocus getwindowname") == "cu-xev\n"; }));
    seen_ = 0;
    fresh();
  }
  void TearDown() override { std::filesystem::remove(log_); }

  // The events xev printed since the last call, of the kinds asked for. A property set on its
  // window after the input marks the end: the server hands xev its events in order, so once
  // xev has printed the mark it has printed everything before it, however slow it runs.
  std::vector<XEvent> fresh(const std::vector<std::string>& kinds = {}) {
    const std::string mark = "_CU_TEST_MARK_" + std::to_string(++marks_);
    rig.run("xprop -id " + std::to_string(window_) + " -f " + mark + " 8s -set " + mark + " x");
    std::vector<XEvent> all;
    size_t end = 0;
    EXPECT_TRUE(cu_test::wait_until([&] {
      all = read_xev(cu_test::slurp(log_));
      for (end = seen_; end < all.size(); ++end)
        if (all[end].type == "PropertyNotify" && all[end].text.find("(" + mark + ")") != std::string::npos) return true;
      return false;
    })) << "xev never printed " << mark;
    std::vector<XEvent> out;
    for (size_t i = seen_; i < end; ++i)
      if (kinds.empty() || std::find(kinds.begin(), kinds.end(), all[i].type) != kinds.end()) out.push_back(all[i]);
    seen_ = std::min(end + 1, all.size());
    return out;
  }

  std::vector<std::string> summary(const std::vector<XEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
      out.push_back(e.type + " " + (e.button ? std::to_string(e.button) : e.keysym) +
                    (e.typed.empty() ? "" : " \"" + e.typed + "\""));
    return out;
  }

  std::string log_;
  unsigned long window_ = 0;
  Geometry box_;
  size_t seen_ = 0;
  int marks_ = 0;
};

using Lines = std::vector<std::string>;
const std::vector<std::string> kButtons{"ButtonPress", "ButtonRelease"};
const std::vector<std::string> kKeys{"KeyPress", "KeyRelease"};

TEST_F(CuX11Input, PointerEventsReachTheProgram) {
  const int x = box_.x + 50, y = box_.y + 60;
  EXPECT_EQ(commands.ok("mouse_click", {{"x", x}, {"y", y}, {"button", "right"}}),
            "Clicked right at (" + std::to_string(x) + ", " + std::to_string(y) + ")");
  auto events = fresh(kButtons);
  EXPECT_EQ(summary(events), (Lines{"ButtonPress 3", "ButtonRelease 3"}));
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events[0].text.find("(50,60)"), std::string::npos) << "where the window saw it\n" << events[0].text;

  commands.ok("mouse_click", {{"x", x}, {"y", y}, {"button", "double"}});
  EXPECT_EQ(summary(fresh(kButtons)), (Lines{"ButtonPress 1", "ButtonRelease 1", "ButtonPress 1", "ButtonRelease 1"}));
  commands.ok("mouse_click", {{"x", x}, {"y", y}, {"button", "middle"}});
  EXPECT_EQ(summary(fresh(kButtons)), (Lines{"ButtonPress 2", "ButtonRelease 2"}));

  EXPECT_EQ(commands.ok("mouse_scroll", {{"x", x}, {"y", y}, {"direction", "down"}}),
            "Scrolled down 3 ticks at (" + std::to_string(x) + ", " + std::to_string(y) + ")");
  EXPECT_EQ(summary(fresh(kButtons)), (Lines{"ButtonPress 5", "ButtonRelease 5", "ButtonPress 5", "ButtonRelease 5",
                                             "ButtonPress 5", "ButtonRelease 5"}));
  commands.ok("mouse_scroll", {{"x", x}, {"y", y}, {"direction", "left"}, {"amount", 1}});
  EXPECT_EQ(summary(fresh(kButtons)), (Lines{"ButtonPress 6", "ButtonRelease 6"}));

  // A drag: the button held through the moves, which the window sees as drag motion.
  commands.ok("mouse_drag", {{"startX", x}, {"startY", y}, {"endX", x + 200}, {"endY", y + 100}});
  events = fresh({"ButtonPress", "ButtonRelease", "MotionNotify"});
  // From the press on: the move to the start point comes before it.
  auto press = std::find_if(events.begin(), events.end(), [](const XEvent& e) { return e.type == "ButtonPress"; });
  events.erase(events.begin(), press);
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(summary({events.front()}), (Lines{"ButtonPress 1"}));
  EXPECT_EQ(summary({events.back()}), (Lines{"ButtonRelease 1"}));
  EXPECT_NE(events.back().text.find("(250,160)"), std::string::npos) << events.back().text;
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].type, "MotionNotify");
    EXPECT_EQ(events[i].state & 0x100, 0x100u) << "button 1 held:\n" << events[i].text;
  }
}

TEST_F(CuX11Input, KeysAndTextReachTheProgram) {
  EXPECT_EQ(commands.ok("keyboard_press", {{"key", "T"}, {"modifiers", {"ctrl", "Shift"}}}), "Pressed ctrl+Shift+T");
  auto events = fresh(kKeys);
  // Control+Shift+T types the control character 0x14.
  EXPECT_EQ(summary(events), (Lines{"KeyPress Control_L", "KeyPress Shift_L", "KeyPress T \"\x14\"",
                                    "KeyRelease T \"\x14\"", "KeyRelease Shift_L", "KeyRelease Control_L"}));
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[2].state & 0x5, 0x5u) << "Shift and Control held:\n" << events[2].text;

  // Nothing stays held: the next key comes without modifiers.
  commands.ok("keyboard_press", {{"key", "Return"}});
  events = fresh(kKeys);
  EXPECT_EQ(summary(events), (Lines{"KeyPress Return \"\r\"", "KeyRelease Return \"\r\""}));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].state, 0u);

  // A key the keyboard does not have is lent a spare key for the moment.
  commands.ok("keyboard_press", {{"key", "F12"}, {"modifiers", {"alt"}}});
  EXPECT_EQ(summary(fresh({"KeyPress"})), (Lines{"KeyPress Alt_L", "KeyPress F12"}));

  EXPECT_EQ(commands.ok("keyboard_type", {{"text", "aZ\xC3\xA9\xE4\xB8\xAD!"}}), "Typed 5 characters");
  events = fresh({"KeyPress"});
  std::string typed;
  for (const auto& e : events) typed += e.typed;
  EXPECT_EQ(typed, "aZ\xC3\xA9\xE4\xB8\xAD!") << testing::PrintToString(summary(events));

  // The spare keys are given back: nothing is left on them.
  x11::Connection& c = rig.connection();
  const xcb_setup_t* setup = xcb_get_setup(c.get());
  x11::Reply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
      c.get(), xcb_get_keyboard_mapping(c.get(), setup->min_keycode, uint8_t(setup->max_keycode - setup->min_keycode + 1)),
      nullptr));
  ASSERT_TRUE(map);
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
  const int n = xcb_get_keyboard_mapping_keysyms_length(map.get());
  EXPECT_EQ(std::count(syms, syms + n, 0x01004e2du), 0);
  EXPECT_EQ(std::count(syms, syms + n, 0xe9u), 0);
}

TEST_F(CuX11, TypesIntoAnXterm) {
  const auto file = std::filesystem::temp_directory_path() / ("tarvolen-typed-" + std::to_string(getpid()));
  std::filesystem::remove(file);
  const pid_t xterm = rig.spawn({"xterm", "-T", "cu-typing", "-u8", "-e", "sh", "-c", "cat > '" + file.string() + "'"},
                                "", {"LC_ALL=C.UTF-8"});
  const Geometry term = rig.geometry(rig.find_window("^cu-typing$"));
  commands.ok("mouse_click", {{"x", term.x + term.width / 2}, {"y", term.y + term.height / 2}});
  const std::string text = "Hello, w\xC3\xB6rld \xE4\xBD\xA0\xE5\xA5\xBD ~!@#$%^&*()_+{}|:\"<>?\n";
  EXPECT_EQ(commands.ok("keyboard_type", {{"text", text}}), "Typed 38 characters");
  // Control+D ends the input: cat finishes and the terminal closes.
  commands.ok("keyboard_press", {{"key", "d"}, {"modifiers", {"ctrl"}}});
  EXPECT_TRUE(cu_test::wait_until([&] { return waitpid(xterm, nullptr, WNOHANG) == xterm; }));
  EXPECT_EQ(cu_test::slurp(file), text);
  std::filesystem::remove(file);
}

// ---- windows

TEST_F(CuX11, FrontWindowFullScreenAndActivation) {
  rig.spawn({"xterm", "-T", "cu-front", "-e", "sleep", "600"});
  const unsigned long term = rig.find_window("^cu-front$");
  rig.spawn({"xterm", "-name", "cuother", "-class", "CuTerm", "-T", "cu-other", "-e", "sleep", "600"});
  ASSERT_NE(rig.find_window("^cu-other$"), 0u);
  const auto front_title = [&] { return commands.ok("get_active_window")["window_title"]; };
  ASSERT_TRUE(cu_test::wait_until([&] { return front_title() == "cu-other"; }));

  // By class name, any case.
  EXPECT_EQ(commands.ok("activate_app", {{"appName", "XTERM"}}), "Activated 'XTERM'");
  ASSERT_TRUE(cu_test::wait_until([&] { return front_title() == "cu-front"; }));
  EXPECT_EQ(commands.ok("get_active_window").dump(),
            R"({"app_name":"XTerm","window_title":"cu-front","bundle_id":"XTerm"})");
  EXPECT_EQ(rig.run("xdotool getactivewindow"), std::to_string(term) + "\n");
  EXPECT_EQ(commands.ok("check_fullscreen").dump(), R"({"is_fullscreen":false,"app_name":null})");

  // By instance name, with the quote a script would have choked on.
  EXPECT_EQ(commands.ok("activate_app", {{"appName", "cu\"other"}}), "Activated 'cu\"other'");
  ASSERT_TRUE(cu_test::wait_until([&] { return front_title() == "cu-other"; }));
  EXPECT_EQ(commands.ok("get_active_window")["app_name"], "CuTerm");

  EXPECT_EQ(commands.err("activate_app", {{"appName", "Finder"}}),
            "Failed to activate 'Finder': no open window belongs to an application named Finder");
  EXPECT_EQ(commands.err("activate_app", {{"appName", ""}}),
            "Failed to activate '': no open window belongs to an application named ");

  rig.spawn({"xterm", "-T", "cu-full", "-fullscreen", "-e", "sleep", "600"});
  ASSERT_NE(rig.find_window("^cu-full$"), 0u);
  ASSERT_TRUE(cu_test::wait_until([&] { return commands.ok("check_fullscreen")["is_fullscreen"] == true; }));
  EXPECT_EQ(commands.ok("check_fullscreen").dump(), R"({"is_fullscreen":true,"app_name":"XTerm"})");
}

TEST_F(CuX11, PermissionsFollowTheDisplay) {
  EXPECT_EQ(commands.ok("check_macos_permissions").dump(), R"({"screen_recording":true,"accessibility":true})");
  const std::string display = rig.display();
  setenv("DISPLAY", ":9999", 1);
  EXPECT_EQ(commands.ok("check_macos_permissions").dump(), R"({"screen_recording":false,"accessibility":false})");
  EXPECT_EQ(commands.ok("request_screen_recording"), false);
  EXPECT_EQ(commands.err("capture_screen"), "Failed to list monitors: cannot open X display \":9999\"");
  EXPECT_EQ(commands.err("capture_screen_excluding", {{"excludeWindowId", 1}}),
            "CGWindowListCreateImage returned null \u2014 cannot open X display \":9999\"");
  EXPECT_EQ(commands.err("mouse_move", {{"x", 1}, {"y", 1}}),
            "Failed to initialize input synthesizer: cannot open X display \":9999\"");
  EXPECT_EQ(commands.err("get_active_window"), "Failed to run osascript: cannot open X display \":9999\"");
  setenv("DISPLAY", display.c_str(), 1);
}

// ---- the screen read on a screen of its own, whose size changes between captures

// Gives the screen a new size through RandR, the way a display's settings do: the output
// off, the screen resized, the output on again in a mode of that size.
void resize_screen(x11::Connection& c, uint16_t width, uint16_t height) {
  xcb_connection_t* x = c.get();
  x11::Reply<xcb_randr_query_version_reply_t> v(xcb_randr_query_version_reply(x, xcb_randr_query_version(x, 1, 5), nullptr));
  ASSERT_TRUE(v);
  x11::Reply<xcb_randr_get_screen_resources_current_reply_t> res(xcb_randr_get_screen_resources_current_reply(
      x, xcb_randr_get_screen_resources_current(x, c.root()), nullptr));
  ASSERT_TRUE(res && res->num_crtcs > 0 && res->num_outputs > 0);
  const xcb_randr_crtc_t crtc = xcb_randr_get_screen_resources_current_crtcs(res.get())[0];
  xcb_randr_output_t output = xcb_randr_get_screen_resources_current_outputs(res.get())[0];
  static int made = 0;  // a mode's name is taken once
  const std::string name = std::to_string(width) + "x" + std::to_string(height) + "_" + std::to_string(++made);
  xcb_randr_mode_info_t info{};
  info.width = width;
  info.height = height;
  info.htotal = width;
  info.vtotal = height;
  info.dot_clock = 60u * width * height;
  info.name_len = uint16_t(name.size());
  x11::Reply<xcb_randr_create_mode_reply_t> mode(xcb_randr_create_mode_reply(
      x, xcb_randr_create_mode(x, c.root(), info, uint32_t(name.size()), name.c_str()), nullptr));
  ASSERT_TRUE(mode);
  c.check(xcb_randr_add_output_mode_checked(x, output, mode->mode), "adding the mode");
  x11::Reply<xcb_randr_set_crtc_config_reply_t> off(xcb_randr_set_crtc_config_reply(
      x,
      xcb_randr_set_crtc_config(x, crtc, XCB_CURRENT_TIME, res->config_timestamp, 0, 0, XCB_NONE,
                                XCB_RANDR_ROTATION_ROTATE_0, 0, nullptr),
      nullptr));
  ASSERT_TRUE(off && off->status == XCB_RANDR_SET_CONFIG_SUCCESS);
  c.check(xcb_randr_set_screen_size_checked(x, c.root(), width, height, width / 4, height / 4), "resizing");
  x11::Reply<xcb_randr_set_crtc_config_reply_t> on(xcb_randr_set_crtc_config_reply(
      x,
      xcb_randr_set_crtc_config(x, crtc, XCB_CURRENT_TIME, res->config_timestamp, 0, 0, mode->mode,
                                XCB_RANDR_ROTATION_ROTATE_0, 1, &output),
      nullptr));
  ASSERT_TRUE(on && on->status == XCB_RANDR_SET_CONFIG_SUCCESS);
  c.sync();
}

// A pattern in which neighbouring pixels, rows and columns all differ.
uint32_t pattern_at(int x, int y) {
  return (uint32_t((x * 37 + y * 11) & 255) << 16) | (uint32_t((x ^ y) & 255) << 8) | uint32_t((x * y >> 3) & 255);
}

RgbaImage pattern_image(const x11::Rect& r) {
  RgbaImage img;
  img.width = uint32_t(r.width);
  img.height = uint32_t(r.height);
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x) {
      const uint32_t v = pattern_at(x, y);
      img.pixels.insert(img.pixels.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 255});
    }
  return img;
}

// The pattern as the root window's background, so the screen shows it at every size.
void paint_pattern(x11::Connection& c, int width, int height) {
  xcb_connection_t* x = c.get();
  std::vector<uint32_t> px;
  for (int y = 0; y < height; ++y)
    for (int col = 0; col < width; ++col) px.push_back(pattern_at(col, y));
  const xcb_pixmap_t pixmap = xcb_generate_id(x);
  xcb_create_pixmap(x, c.screen()->root_depth, pixmap, c.root(), uint16_t(width), uint16_t(height));
  const xcb_gcontext_t gc = xcb_generate_id(x);
  xcb_create_gc(x, gc, pixmap, 0, nullptr);
  for (int y = 0; y < height; y += 100) {
    const int rows = std::min(100, height - y);
    xcb_put_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, uint16_t(width), uint16_t(rows), 0, int16_t(y), 0,
                  c.screen()->root_depth, uint32_t(rows * width * 4),
                  reinterpret_cast<const uint8_t*>(&px[size_t(y) * width]));
  }
  xcb_change_window_attributes(x, c.root(), XCB_CW_BACK_PIXMAP, &pixmap);
  xcb_clear_area(x, 0, c.root(), 0, 0, 0, 0);
  c.sync();
}

// Through shared memory the screen reads as it does through the socket, pixel for pixel,
// also on a connection and a segment kept while the screen shrinks and grows again.
TEST(CuX11Screen, SharedMemoryReadsWhatTheSocketReadsAsTheSizeChanges) {
  const cu_test::Xvfb server = cu_test::start_xvfb(1440, 900);
  ASSERT_FALSE(server.display.empty());
  setenv("DISPLAY", server.display.c_str(), 1);
  auto painter = x11::Connection::open();  // held: Xvfb starts afresh when its last client leaves
  paint_pattern(*painter, 1440, 900);
  auto kept = x11::Connection::open();
  auto backend = make_x11_screen_backend();

  std::pair<int, int> size{1440, 900};
  // Smaller first, so the segment must grow; then shrinking by more than half.
  for (auto [w, h] : {std::pair{640, 480}, {1440, 900}, {1000, 700}, {640, 480}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    if (std::pair{w, h} != size) resize_screen(*painter, uint16_t(w), uint16_t(h));
    size = {w, h};
    const RgbaImage socket = x11::capture_root(*x11::Connection::open(), {0, 0, w, h}, x11::Transfer::Socket);
    EXPECT_TRUE(socket.pixels == pattern_image({0, 0, w, h}).pixels);
    // Asked for more than the screen, the read is cut to the screen's size now.
    const RgbaImage shared = x11::capture_root(*kept, {0, 0, 4000, 4000}, x11::Transfer::SharedMemory);
    ASSERT_EQ(shared.width, uint32_t(w));
    ASSERT_EQ(shared.height, uint32_t(h));
    EXPECT_TRUE(shared.pixels == socket.pixels);
    const x11::Rect odd{3, 5, 101, 77};
    EXPECT_TRUE(x11::capture_root(*kept, odd, x11::Transfer::SharedMemory).pixels == pattern_image(odd).pixels);
    // The backend's own connection, kept from one capture to the next.
    const std::vector<Monitor> monitors = backend->monitors();
    ASSERT_EQ(monitors.size(), 1u);
    ASSERT_EQ(monitors[0].width, uint32_t(w));
    EXPECT_TRUE(backend->capture_monitor(monitors[0]).pixels == socket.pixels);
  }
}

// The backend keeps its connection between captures; when the server on that display is
// started anew in between, the next capture is the new server's picture, not an error.
TEST(CuX11Screen, CaptureAfterTheServerWasStartedAnew) {
  cu_test::Xvfb first = cu_test::start_xvfb(640, 480);
  ASSERT_FALSE(first.display.empty());
  setenv("DISPLAY", first.display.c_str(), 1);
  auto backend = make_x11_screen_backend();
  {
    auto painter = x11::Connection::open();
    paint_pattern(*painter, 640, 480);
    const std::vector<Monitor> monitors = backend->monitors();
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_TRUE(backend->capture_monitor(monitors[0]).pixels == pattern_image({0, 0, 640, 480}).pixels);
  }
  kill(first.pid, SIGTERM);
  waitpid(first.pid, nullptr, 0);
  const cu_test::Xvfb second = cu_test::start_xvfb(800, 600, first.display);
  ASSERT_EQ(second.display, first.display);
  const std::vector<Monitor> monitors = backend->monitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].width, 800u);
  const RgbaImage img = backend->capture_monitor(monitors[0]);
  EXPECT_EQ(img.width, 800u);
  EXPECT_EQ(img.height, 600u);
}

}  // namespace

// Computer-use figures on private Xvfbs of 2880 × 1800 and 1440 × 900 showing a desktop-like
// picture: capture_screen shrunk to 1280 wide against reading the screen with `xwd` (and, for
// scale, ImageMagick's `import -window root` with the same Lanczos resize), then the input
// commands against xdotool.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "computer_use/core/commands.h"
#include "computer_use/core/image.h"
#include "computer_use/x11/backend.h"
#include "computer_use/x11/capture.h"
#include "xvfb.h"

using namespace tarvolen;
using Clock = std::chrono::steady_clock;

namespace {

double median_ms(int rounds, const std::function<bool()>& once) {
  std::vector<double> t;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    if (!once()) return -1;
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// A desktop-like picture as the root window's background: soft gradients, flat window areas
// and rows of dark, text-like strokes.
void paint_desktop(cu::x11::Connection& c, int kWidth, int kHeight) {
  std::vector<uint32_t> px(size_t(kWidth) * kHeight);
  std::mt19937 rng(7);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      px[size_t(y) * kWidth + x] = (uint32_t(40 + y * 80 / kHeight) << 16) | (uint32_t(60 + x * 60 / kWidth) << 8) | 140;
  for (int w = 0; w < 6; ++w) {
    // Windows and text at the same share of the screen on either size.
    const int ww = 900 * kWidth / 2880, wh = 700 * kHeight / 1800;
    const int x0 = int(rng() % uint32_t(kWidth - ww)), y0 = int(rng() % uint32_t(kHeight - wh));
    for (int y = y0; y < y0 + wh; ++y)
      for (int x = x0; x < x0 + ww; ++x) px[size_t(y) * kWidth + x] = 0xf4f4f4;
    for (int line = y0 + 40; line + 12 < y0 + wh - 20; line += 22)
      for (int x = x0 + 20; x < x0 + ww - 40;) {
        const int word = 20 + int(rng() % 60);
        for (int y = line; y < line + 12; ++y)
          for (int k = 0; k < word && x + k < x0 + ww - 40; ++k)
            if (rng() % 3) px[size_t(y) * kWidth + x + k] = 0x202020 + (rng() % 0x30) * 0x010101;
        x += word + 8;
      }
  }
  xcb_connection_t* x = c.get();
  const xcb_pixmap_t pixmap = xcb_generate_id(x);
  xcb_create_pixmap(x, c.screen()->root_depth, pixmap, c.root(), kWidth, kHeight);
  const xcb_gcontext_t gc = xcb_generate_id(x);
  xcb_create_gc(x, gc, pixmap, 0, nullptr);
  const int rows = 200;  // well inside the largest request
  for (int y = 0; y < kHeight; y += rows)
    xcb_put_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, kWidth, uint16_t(std::min(rows, kHeight - y)), 0,
                  int16_t(y), 0, 24, uint32_t(std::min(rows, kHeight - y)) * kWidth * 4,
                  reinterpret_cast<const uint8_t*>(&px[size_t(y) * kWidth]));
  xcb_change_window_attributes(x, c.root(), XCB_CW_BACK_PIXMAP, &pixmap);
  xcb_clear_area(x, 0, c.root(), 0, 0, 0, 0);
  c.sync();
}

struct Figures {
  double ours = -1, xwd = -1;
  std::string display;  // the screen they were taken on, kept until the program ends
  // Held open: Xvfb starts afresh (losing its picture) when its last client leaves.
  std::unique_ptr<cu::x11::Connection> conn;
};

using Call = std::function<bool(const std::string&, json)>;

// The capture figures on one screen size; `with_parts` adds the import comparison and where
// our time goes.
Figures capture_figures(int width, int height, const Call& call, bool with_parts) {
  Figures out;
  const cu_test::Xvfb server = cu_test::start_xvfb(width, height);
  if (server.display.empty()) {
    std::printf("capture %dx%d: Xvfb did not start, no figures\n", width, height);
    return out;
  }
  out.display = server.display;
  setenv("DISPLAY", server.display.c_str(), 1);
  {
    out.conn = cu::x11::Connection::open();
    auto& conn = out.conn;
    paint_desktop(*conn, width, height);
    const int rounds = 7;
    const std::string env = "DISPLAY=" + server.display + " ";
    // Our command and the floor alternate round by round, so drift in the machine's load hits both.
    std::vector<double> ours, xwd;
    auto timed = [](const std::function<bool()>& once) {
      auto start = Clock::now();
      if (!once()) return -1.0;
      return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    for (int i = 0; i < rounds; ++i) {
      ours.push_back(timed([&] { return call("capture_screen", {{"maxWidth", 1280}}); }));
      xwd.push_back(timed([&] { return shell(env + "xwd -root -silent > /dev/null"); }));
    }
    std::sort(ours.begin(), ours.end());
    std::sort(xwd.begin(), xwd.end());
    out.ours = ours[ours.size() / 2];
    out.xwd = xwd[xwd.size() / 2];
    std::printf("capture %dx%d -> 1280 wide PNG + Base64 (capture_screen): %8.1f ms\n", width, height, out.ours);
    std::printf("  xwd -root (the screen read, written to /dev/null):   %8.1f ms  (ratio %.2f, target 1.5)\n", out.xwd,
                out.xwd > 0 ? out.ours / out.xwd : 0);
    if (with_parts) {
      const double import = median_ms(rounds, [&] {
        return shell(env + "import -window root -filter Lanczos -resize 1280x png:/tmp/tarvolen-bench-import.png");
      });
      std::remove("/tmp/tarvolen-bench-import.png");
      std::printf("  import -window root -filter Lanczos -resize 1280x:   %8.1f ms  (ratio %.2f)\n", import,
                  import > 0 ? out.ours / import : 0);
      // Where our time goes.
      cu::RgbaImage full;
      const double grab = median_ms(rounds, [&] {
        full = cu::x11::capture_root(*conn, {0, 0, width, height});
        return int(full.width) == width;
      });
      const cu::ShrinkPlan plan = cu::shrink_plan(full.width, full.height, 1280);
      cu::RgbaImage small;
      const double shrink = median_ms(rounds, [&] {
        small = cu::resize_lanczos3(full, plan.width, plan.height);
        return true;
      });
      size_t bytes = 0;
      const double png = median_ms(rounds, [&] {
        bytes = cu::encode_png(small).size();
        return bytes > 0;
      });
      std::printf("  of which: screen read (MIT-SHM) %.1f ms, Lanczos-3 shrink %.1f ms, PNG %.1f ms (%zu bytes)\n", grab,
                  shrink, png, bytes);
      // The fixed cost the kept connection saves: a new one, its segment made and touched afresh.
      const double cold = median_ms(rounds, [&] {
        auto fresh = cu::x11::Connection::open();
        return int(cu::x11::capture_root(*fresh, {0, 0, width, height}).width) == width;
      });
      std::printf("  the screen read on a new connection and segment:    %8.1f ms\n", cold);
    }
  }
  return out;
}

}  // namespace

int main() {
  StateRegistry state;
  EventBus events;
  CommandTable table;
  register_computer_use_commands(table);
  state.manage<cu::ScreenBackend>(cu::make_x11_screen_backend());
  Dispatcher dispatcher(std::move(table), state, events, nullptr, nullptr);
  const Call call = [&](const std::string& name, json args) {
    std::promise<Answer> done;
    auto f = done.get_future();
    dispatcher.dispatch(name, Payload::from_json(std::move(args)), "main", [&done](Answer a) { done.set_value(a); });
    Answer a = f.get();
    if (!a.ok) std::fprintf(stderr, "%s failed: %s\n", name.c_str(), a.error.c_str());
    return a.ok;
  };

  const Figures small = capture_figures(1440, 900, call, true);
  const Figures large = capture_figures(2880, 1800, call, true);
  const std::string display = large.display;
  if (display.empty()) return 0;
  // The input commands on the last screen.
  setenv("DISPLAY", display.c_str(), 1);
  const std::string env = "DISPLAY=" + display + " ";
  const int moves = 50;
  int i = 0;
  const double move = median_ms(moves, [&] {
    ++i;
    return call("mouse_move", {{"x", 100 + i}, {"y", 200}});
  });
  const double xdo_move = median_ms(moves, [&] {
    ++i;
    return shell(env + "xdotool mousemove " + std::to_string(100 + i) + " 200");
  });
  std::printf("mouse_move (20 ms settle):        %8.2f ms\n", move);
  std::printf("  xdotool mousemove:              %8.2f ms  (ratio %.2f)\n", xdo_move, xdo_move > 0 ? move / xdo_move : 0);
  const double press = median_ms(20, [&] { return call("keyboard_press", {{"key", "a"}}); });
  const double xdo_key = median_ms(20, [&] { return shell(env + "xdotool key a"); });
  std::printf("keyboard_press a (20 ms settle):  %8.2f ms\n", press);
  std::printf("  xdotool key a:                  %8.2f ms  (ratio %.2f)\n", xdo_key, xdo_key > 0 ? press / xdo_key : 0);
  std::printf("  (each input command waits 20 ms after its last event before it answers; xdotool's figure is\n"
              "   a process start and one event)\n");
  return 0;
}

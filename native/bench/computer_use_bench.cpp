// Computer-use figures on a private Xvfb of 2880 × 1800 showing a desktop-like picture:
// capture_screen shrunk to 1280 wide against ImageMagick's `import -window root` with the
// same Lanczos resize, and the input commands against xdotool.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

constexpr int kWidth = 2880, kHeight = 1800;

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
void paint_desktop(cu::x11::Connection& c) {
  std::vector<uint32_t> px(size_t(kWidth) * kHeight);
  std::mt19937 rng(7);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      px[size_t(y) * kWidth + x] = (uint32_t(40 + y * 80 / kHeight) << 16) | (uint32_t(60 + x * 60 / kWidth) << 8) | 140;
  for (int w = 0; w < 6; ++w) {
    const int x0 = int(rng() % (kWidth - 900)), y0 = int(rng() % (kHeight - 700));
    for (int y = y0; y < y0 + 700; ++y)
      for (int x = x0; x < x0 + 900; ++x) px[size_t(y) * kWidth + x] = 0xf4f4f4;
    for (int line = y0 + 40; line < y0 + 680; line += 22)
      for (int x = x0 + 20; x < x0 + 860;) {
        const int word = 20 + int(rng() % 60);
        for (int y = line; y < line + 12; ++y)
          for (int k = 0; k < word && x + k < x0 + 860; ++k)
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

}  // namespace

int main() {
  const std::string display = cu_test::start_xvfb(kWidth, kHeight).display;
  if (display.empty()) {
    std::printf("computer use: Xvfb did not start, no figures\n");
    return 0;
  }
  setenv("DISPLAY", display.c_str(), 1);
  auto conn = cu::x11::Connection::open();
  paint_desktop(*conn);

  StateRegistry state;
  EventBus events;
  CommandTable table;
  register_computer_use_commands(table);
  state.manage<cu::ScreenBackend>(cu::make_x11_screen_backend());
  Dispatcher dispatcher(std::move(table), state, events, nullptr, nullptr);
  auto call = [&](const std::string& name, json args) {
    std::promise<Answer> done;
    auto f = done.get_future();
    dispatcher.dispatch(name, Payload::from_json(std::move(args)), "main", [&done](Answer a) { done.set_value(a); });
    Answer a = f.get();
    if (!a.ok) std::fprintf(stderr, "%s failed: %s\n", name.c_str(), a.error.c_str());
    return a.ok;
  };

  const int rounds = 7;
  const double ours = median_ms(rounds, [&] { return call("capture_screen", {{"maxWidth", 1280}}); });
  const std::string env = "DISPLAY=" + display + " ";
  const double floor = median_ms(rounds, [&] {
    return shell(env + "import -window root -filter Lanczos -resize 1280x png:/tmp/tarvolen-bench-import.png");
  });
  std::remove("/tmp/tarvolen-bench-import.png");
  std::printf("capture 2880x1800 -> 1280x800 PNG + Base64 (capture_screen): %8.1f ms\n", ours);
  std::printf("  import -window root -filter Lanczos -resize 1280x:         %8.1f ms  (ratio %.2f)\n", floor,
              floor > 0 ? ours / floor : 0);

  // Where our time goes.
  cu::RgbaImage full;
  const double grab = median_ms(rounds, [&] {
    full = cu::x11::capture_root(*conn, {0, 0, kWidth, kHeight});
    return full.width == kWidth;
  });
  cu::RgbaImage small;
  const double shrink = median_ms(rounds, [&] {
    small = cu::resize_lanczos3(full, 1280, 800);
    return true;
  });
  const double png = median_ms(rounds, [&] { return !cu::encode_png(small).empty(); });
  std::printf("  of which: screen read (MIT-SHM) %.1f ms, Lanczos-3 shrink %.1f ms, PNG %.1f ms\n", grab, shrink, png);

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

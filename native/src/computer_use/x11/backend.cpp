#include "computer_use/x11/backend.h"

#include "computer_use/x11/capture.h"
#include "computer_use/x11/input.h"
#include "computer_use/x11/windows.h"

namespace tarvolen::cu {

namespace {

// A window query on a connection of its own: a display that cannot be reached is told
// apart from a query that failed.
template <class Fn>
auto query(Fn&& fn) -> decltype(fn(std::declval<x11::Connection&>())) {
  std::unique_ptr<x11::Connection> c;
  try {
    c = x11::Connection::open();
  } catch (const BackendError& e) {
    throw WindowQueryError(true, e.what());
  }
  try {
    return fn(*c);
  } catch (const std::runtime_error& e) {
    throw WindowQueryError(false, e.what());
  }
}

// Every call opens its own connection: calls may run side by side on any thread, and
// nothing is kept between them.
class X11ScreenBackend final : public ScreenBackend {
 public:
  std::vector<Monitor> monitors() override { return x11::list_monitors(*x11::Connection::open()); }

  RgbaImage capture_monitor(const Monitor& m) override {
    return x11::capture_root(*x11::Connection::open(),
                             {m.x, m.y, static_cast<int32_t>(m.width), static_cast<int32_t>(m.height)});
  }

  RgbaImage capture_below(uint32_t window) override {
    std::unique_ptr<x11::Connection> c;
    try {
      c = x11::Connection::open();
    } catch (const BackendError& e) {
      throw BelowCaptureError(BelowCaptureError::Kind::NoImage, e.what());
    }
    return x11::capture_below(*c, window);
  }

  std::unique_ptr<InputSynth> input() override { return x11::open_input_synth(); }

  ActiveWindowInfo active_window() override {
    return query([](x11::Connection& c) { return x11::active_window(c); });
  }
  FullscreenState fullscreen() override {
    return query([](x11::Connection& c) { return x11::fullscreen(c); });
  }
  void activate(const std::string& name) override {
    query([&name](x11::Connection& c) {
      x11::activate(c, name);
      return 0;
    });
  }

  PermissionStatus permissions() override { return x11::permissions(); }

};

}  // namespace

std::shared_ptr<ScreenBackend> make_x11_screen_backend() { return std::make_shared<X11ScreenBackend>(); }

void install_x11_screen_backend(Core& core) { core.state().manage<ScreenBackend>(make_x11_screen_backend()); }

}  // namespace tarvolen::cu

#include "computer_use/x11/backend.h"

#include <cstdlib>
#include <mutex>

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

// The captures' connection, kept from one capture to the next: with it the server's shared
// memory segment, which costs far more to make afresh than a read of the screen does.
// Captures side by side each take a connection of their own; one is kept.
class KeptConnection {
 public:
  template <class Fn>
  auto with(Fn&& fn) -> decltype(fn(std::declval<x11::Connection&>())) {
    std::unique_ptr<x11::Connection> c = take();
    const bool kept = c != nullptr;
    if (!kept) c = x11::Connection::open();
    // A kept connection whose server went away (or was started anew) breaks on its first
    // call, whatever that call made of it; the call is made once more on a new connection.
    try {
      auto out = fn(*c);
      if (!kept || !c->broken()) {
        give_back(std::move(c));
        return out;
      }
    } catch (const std::exception&) {
      if (!kept || !c->broken()) {
        give_back(std::move(c));
        throw;
      }
    }
    c = x11::Connection::open();
    auto out = fn(*c);
    give_back(std::move(c));
    return out;
  }

 private:
  std::unique_ptr<x11::Connection> take() {
    std::lock_guard lock(mu_);
    const char* display = std::getenv("DISPLAY");
    if (kept_ && (kept_->broken() || !display || kept_->display_name() != display)) kept_.reset();
    return std::move(kept_);
  }

  void give_back(std::unique_ptr<x11::Connection> c) {
    if (c->broken()) return;
    // Nothing asks for events here; errors of requests nobody checked would pile up.
    while (xcb_generic_event_t* e = xcb_poll_for_event(c->get())) std::free(e);
    std::lock_guard lock(mu_);
    if (!kept_) kept_ = std::move(c);
  }

  std::mutex mu_;
  std::unique_ptr<x11::Connection> kept_;
};

// Window queries and input open a connection of their own on each call; calls may run side
// by side on any thread.
class X11ScreenBackend final : public ScreenBackend {
 public:
  std::vector<Monitor> monitors() override {
    return kept_.with([](x11::Connection& c) { return x11::list_monitors(c); });
  }

  RgbaImage capture_monitor(const Monitor& m) override {
    return kept_.with([&m](x11::Connection& c) {
      return x11::capture_root(c, {m.x, m.y, static_cast<int32_t>(m.width), static_cast<int32_t>(m.height)});
    });
  }

  RgbaImage capture_below(uint32_t window) override {
    try {
      return kept_.with([window](x11::Connection& c) { return x11::capture_below(c, window); });
    } catch (const BelowCaptureError&) {
      throw;
    } catch (const BackendError& e) {  // the display cannot be reached
      throw BelowCaptureError(BelowCaptureError::Kind::NoImage, e.what());
    }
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

 private:
  KeptConnection kept_;
};

}  // namespace

std::shared_ptr<ScreenBackend> make_x11_screen_backend() { return std::make_shared<X11ScreenBackend>(); }

void install_x11_screen_backend(Core& core) { core.state().manage<ScreenBackend>(make_x11_screen_backend()); }

}  // namespace tarvolen::cu

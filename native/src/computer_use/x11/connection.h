// One XCB connection to the display named by DISPLAY, with the few helpers the capture,
// input and window code share. XCB rather than Xlib: each call opens its own connection on
// whatever thread it runs, errors come back as values, and a lost server is an error
// instead of the end of the process.
#pragma once

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "computer_use/core/backend.h"

namespace tarvolen::cu::x11 {

// A reply or error from XCB, freed with free().
template <class T>
struct Freed {
  void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Freed<T>>;

struct Rect {
  int32_t x = 0, y = 0;
  int32_t width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  Rect intersect(const Rect& o) const;
};

// The text of an X error: "BadWindow (3)" etc.
std::string x_error_text(const xcb_generic_error_t* e);

class Connection {
 public:
  // Throws BackendError naming the display when it cannot be reached.
  static std::unique_ptr<Connection> open();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* get() const { return c_; }
  xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }
  const std::string& display_name() const { return display_; }
  int screen_number() const { return screen_number_; }
  bool broken() const { return xcb_connection_has_error(c_) != 0; }

  bool has_extension(xcb_extension_t* ext);
  xcb_atom_t atom(const char* name);

  // Throws BackendError with `what` and the X error when the request failed.
  void check(xcb_void_cookie_t cookie, const char* what);
  // A round trip: everything sent before has been handled by the server.
  void sync();

  // A property's raw value (any type), nothing when unset or the window is gone.
  struct Property {
    xcb_atom_t type = 0;
    uint8_t format = 0;
    std::string value;
  };
  std::optional<Property> property(xcb_window_t w, xcb_atom_t name);
  std::vector<uint32_t> cardinals(xcb_window_t w, xcb_atom_t name);  // WINDOW, ATOM, CARDINAL lists
  // A window's name as UTF-8: _NET_WM_NAME, else WM_NAME.
  std::string window_title(xcb_window_t w);

  // Where a drawable's pixels come from when read with GetImage in Z format.
  std::optional<PixelLayout> layout_for(uint8_t depth, xcb_visualid_t visual, uint16_t width, uint16_t height);

  // A shared memory segment of at least `bytes` that the server has attached for this
  // connection, for MIT-SHM reads. Kept for the next call and made anew only when it is too
  // small or more than twice the size asked: making one and touching its pages afresh costs
  // several times the read itself. Nothing when the server cannot share memory with us
  // (another machine, another user, no MIT-SHM); later calls then give up at once.
  struct SharedMemory {
    xcb_shm_seg_t seg = 0;
    const uint8_t* addr = nullptr;
    size_t size = 0;
  };
  const SharedMemory* shared_memory(size_t bytes);

 private:
  Connection(xcb_connection_t* c, xcb_screen_t* s, int screen_number, std::string display)
      : c_(c), screen_(s), screen_number_(screen_number), display_(std::move(display)) {}
  xcb_connection_t* c_;
  xcb_screen_t* screen_;
  int screen_number_;
  std::string display_;
  std::map<std::string, xcb_atom_t> atoms_;
  void drop_shared_memory();
  SharedMemory shm_;
  bool shm_refused_ = false;
};

// Latin-1 (the type STRING) to UTF-8.
std::string latin1_to_utf8(const std::string& s);

}  // namespace tarvolen::cu::x11

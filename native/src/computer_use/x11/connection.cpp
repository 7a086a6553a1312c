/*
 * Opens one XCB connection and answers questions about its screen, atoms, properties and pixel
 * formats. Requests go out on the shared connection, and their replies and errors are held in
 * Reply so that every return path frees them. Failures take two forms: opening, check() and sync()
 * throw BackendError, while lookups give an empty result. Atoms and one shared memory segment are
 * kept between calls, so a Connection carries state and its teardown follows an order.
 */
#include "computer_use/x11/connection.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

namespace tarvolen::cu::x11 {

// Right and bottom edges are summed in 64 bits, since x 2147483000 plus width 1000 would overflow
// int32_t. Spans 0 to 100 and 60 to 160 give x 60, width 40; rectangles that only touch give the
// empty Rect.
Rect Rect::intersect(const Rect& o) const {
  const int64_t x0 = std::max<int64_t>(x, o.x), y0 = std::max<int64_t>(y, o.y);
  const int64_t x1 = std::min<int64_t>(int64_t(x) + width, int64_t(o.x) + o.width);
  const int64_t y1 = std::min<int64_t>(int64_t(y) + height, int64_t(o.y) + o.height);
  if (x1 <= x0 || y1 <= y0) return {};
  return {int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
}

std::string x_error_text(const xcb_generic_error_t* e) {
  static const char* const kNames[] = {"Success",  "BadRequest", "BadValue", "BadWindow", "BadPixmap",
                                       "BadAtom",  "BadCursor",  "BadFont",  "BadMatch",  "BadDrawable",
                                       "BadAccess", "BadAlloc",  "BadColor", "BadGC",     "BadIDChoice",
                                       "BadName",  "BadLength",  "BadImplementation"};
  if (!e) return "unknown X error";
  const unsigned code = e->error_code;
  // The table covers core codes 0 to 17; extensions number their errors above that and get the
  // generic name.
  std::string name = code < std::size(kNames) ? kNames[code] : "X error";
  return name + " (" + std::to_string(code) + ")";
}

std::string latin1_to_utf8(const std::string& s) {
  std::string out;
  // The unsigned type matters: bytes from 0x80 up would be negative in a signed char and pass the
  // ASCII test. For example 0xE9 becomes 0xC3 0xA9.
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

std::unique_ptr<Connection> Connection::open() {
  const char* env = std::getenv("DISPLAY");
  std::string display = env ? env : "";
  if (display.empty()) throw BackendError("no X display: DISPLAY is not set");
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(display.c_str(), &screen_number);
  // xcb_connect returns an object even on failure, and that object still has to be disconnected.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    throw BackendError("cannot open X display \"" + display + "\"");
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // DISPLAY ":0.1" gives screen number 1, so one step is taken; running past the last screen
  // leaves rem at 0.
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (it.rem == 0) {
    xcb_disconnect(c);
    throw BackendError("X display \"" + display + "\" has no screen " + std::to_string(screen_number));
  }
  return std::unique_ptr<Connection>(new Connection(c, it.data, screen_number, display));
}

Connection::~Connection() {
  // Must come before the disconnect, because the detach request needs the connection.
  drop_shared_memory();
  xcb_disconnect(c_);
}

// The result points at the member shm_, so a later call that replaces the segment invalidates the
// address taken from it.
const Connection::SharedMemory* Connection::shared_memory(size_t bytes) {
  if (shm_refused_ || bytes == 0 || broken()) return nullptr;
  // A segment of 8 MiB serves requests from 4 to 8 MiB.
  if (shm_.addr && bytes <= shm_.size && bytes >= shm_.size / 2) return &shm_;
  drop_shared_memory();
  if (!has_extension(&xcb_shm_id)) {
    shm_refused_ = true;
    return nullptr;
  }
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return nullptr;  // the system's limits; another size may still fit
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return nullptr;
  }
  const xcb_shm_seg_t seg = xcb_generate_id(c_);
  // The last argument, 0, asks for a writable attach, since the server puts the pixels there.
  // Waiting for the answer ensures the attach has been tried before the segment is marked for
  // removal.
  Reply<xcb_generic_error_t> error(xcb_request_check(c_, xcb_shm_attach_checked(c_, seg, id, 0)));
  shmctl(id, IPC_RMID, nullptr);  // goes away once both sides have let go of it
  if (error || broken()) {
    shmdt(addr);
    shm_refused_ = true;  // a server that cannot reach our memory will not later either
    return nullptr;
  }
  shm_ = {seg, static_cast<const uint8_t*>(addr), bytes};
  return &shm_;
}

void Connection::drop_shared_memory() {
  if (!shm_.addr) return;
  // A lost connection can carry no detach request, but our own mapping must still be released.
  if (!broken()) {
    xcb_shm_detach(c_, shm_.seg);
    xcb_flush(c_);
  }
  shmdt(shm_.addr);
  shm_ = {};
}

bool Connection::has_extension(xcb_extension_t* ext) {
  const xcb_query_extension_reply_t* r = xcb_get_extension_data(c_, ext);
  return r && r->present;
}

xcb_atom_t Connection::atom(const char* name) {
  auto it = atoms_.find(name);
  if (it != atoms_.end()) return it->second;
  Reply<xcb_intern_atom_reply_t> r(
      xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  // A failed request is stored too, as XCB_ATOM_NONE, which property() treats as unset.
  atoms_[name] = a;
  return a;
}

void Connection::check(xcb_void_cookie_t cookie, const char* what) {
  Reply<xcb_generic_error_t> e(xcb_request_check(c_, cookie));
  if (e) throw BackendError(std::string(what) + ": " + x_error_text(e.get()));
  // A lost connection can leave no X error to report, so it is tested separately.
  if (broken()) throw BackendError(std::string(what) + ": the connection to the X server was lost");
}

void Connection::sync() {
  // The focus is not used: the server handles a client's requests in order, so this reply proves
  // the earlier ones are done.
  Reply<xcb_get_input_focus_reply_t> r(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  if (broken()) throw BackendError("the connection to the X server was lost");
}

std::optional<Connection::Property> Connection::property(xcb_window_t w, xcb_atom_t name) {
  if (name == XCB_ATOM_NONE) return std::nullopt;
  // The length counts 4-byte units, so at most 4 MiB of a value is read.
  Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
      c_, xcb_get_property(c_, 0, w, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr));
  if (!r || r->type == XCB_ATOM_NONE) return std::nullopt;
  Property p;
  p.type = r->type;
  p.format = r->format;
  const int len = xcb_get_property_value_length(r.get());
  p.value.assign(static_cast<const char*>(xcb_get_property_value(r.get())), static_cast<size_t>(std::max(len, 0)));
  return p;
}

std::vector<uint32_t> Connection::cardinals(xcb_window_t w, xcb_atom_t name) {
  std::vector<uint32_t> out;
  auto p = property(w, name);
  if (!p || p->format != 32) return out;
  // XCB delivers format 32 items as 4 bytes each.
  out.resize(p->value.size() / 4);
  std::memcpy(out.data(), p->value.data(), out.size() * 4);
  return out;
}

std::string Connection::window_title(xcb_window_t w) {
  // An empty title or one of another type falls through to WM_NAME.
  if (auto p = property(w, atom("_NET_WM_NAME")); p && p->type == atom("UTF8_STRING") && !p->value.empty())
    return p->value;
  if (auto p = property(w, XCB_ATOM_WM_NAME); p && p->format == 8) {
    if (p->type == XCB_ATOM_STRING) return latin1_to_utf8(p->value);
    return p->value;  // COMPOUND_TEXT and others: their ASCII part reads the same
  }
  return "";
}

std::optional<PixelLayout> Connection::layout_for(uint8_t depth, xcb_visualid_t visual, uint16_t width,
                                                  uint16_t height) {
  const xcb_setup_t* setup = xcb_get_setup(c_);
  uint8_t bpp = 0, pad = 0;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
    if (f.data->depth == depth) {
      // Bits per pixel can exceed the depth: depth 24 is often stored in 32 bits.
      bpp = f.data->bits_per_pixel;
      pad = f.data->scanline_pad;
    }
  const xcb_visualtype_t* vt = nullptr;
  for (auto d = xcb_screen_allowed_depths_iterator(screen_); d.rem && !vt; xcb_depth_next(&d))
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == visual) {
        vt = v.data;
        break;
      }
  if (!bpp || !pad || !vt) return std::nullopt;
  // Only these classes have colour masks that split a pixel into red, green and blue.
  if (vt->_class != XCB_VISUAL_CLASS_TRUE_COLOR && vt->_class != XCB_VISUAL_CLASS_DIRECT_COLOR) return std::nullopt;
  PixelLayout l;
  l.width = width;
  l.height = height;
  l.bits_per_pixel = bpp;
  // Rows are rounded up to whole pad units: 5 pixels of 24 bits with pad 32 are 120 bits, padded
  // to 128, so 16 bytes.
  l.bytes_per_row = ((size_t(width) * bpp + pad - 1) / pad) * pad / 8;
  l.red_mask = vt->red_mask;
  l.green_mask = vt->green_mask;
  l.blue_mask = vt->blue_mask;
  l.msb_first = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  l.alpha = depth == 32;
  return l;
}

}  // namespace tarvolen::cu::x11

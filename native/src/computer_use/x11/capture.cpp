#include "computer_use/x11/capture.h"

#include <poll.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace tarvolen::cu::x11 {

namespace {

constexpr size_t kMaxMonitors = 16;

std::string hex_id(uint32_t id) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", id);
  return buf;
}

// The screen's size now: a connection kept between captures outlives a change of size
// (RandR), and the size its setup reported stays as it was.
Rect root_rect(Connection& c) {
  Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c.get(), xcb_get_geometry(c.get(), c.root()), nullptr));
  if (!g) return {0, 0, c.screen()->width_in_pixels, c.screen()->height_in_pixels};
  return {0, 0, g->width, g->height};
}

std::string too_large(const Rect& r) {
  return "a capture of " + std::to_string(r.width) + "x" + std::to_string(r.height) +
         " pixels is larger than 16 monitors of 7680x4320 allow";
}

// Through the connection's shared memory segment: the server writes the pixels straight
// into our memory. Nothing when the server cannot share memory with us.
std::optional<RgbaImage> read_shm(Connection& c, xcb_drawable_t d, const Rect& r, const PixelLayout& l) {
  const size_t size = l.bytes_per_row * l.height;
  const Connection::SharedMemory* shm = c.shared_memory(size);
  if (!shm) return std::nullopt;
  xcb_generic_error_t* e = nullptr;
  Reply<xcb_shm_get_image_reply_t> img(xcb_shm_get_image_reply(
      c.get(),
      xcb_shm_get_image(c.get(), d, int16_t(r.x), int16_t(r.y), uint16_t(r.width), uint16_t(r.height), ~0u,
                        XCB_IMAGE_FORMAT_Z_PIXMAP, shm->seg, 0),
      &e));
  Reply<xcb_generic_error_t> error(e);
  if (!img) return std::nullopt;
  return to_rgba(l, shm->addr, size);
}

std::optional<RgbaImage> read_plain(Connection& c, xcb_drawable_t d, const Rect& r, const PixelLayout& l) {
  Reply<xcb_get_image_reply_t> img(xcb_get_image_reply(
      c.get(),
      xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, d, int16_t(r.x), int16_t(r.y), uint16_t(r.width),
                    uint16_t(r.height), ~0u),
      nullptr));
  if (!img) return std::nullopt;
  return to_rgba(l, xcb_get_image_data(img.get()), static_cast<size_t>(xcb_get_image_data_length(img.get())));
}

// `r` in the drawable's own coordinates.
std::optional<RgbaImage> read_drawable(Connection& c, xcb_drawable_t d, uint8_t depth, xcb_visualid_t visual,
                                       const Rect& r, Transfer how) {
  auto layout = c.layout_for(depth, visual, uint16_t(r.width), uint16_t(r.height));
  if (!layout) return std::nullopt;
  if (how != Transfer::Socket)
    if (auto img = read_shm(c, d, r, *layout); img || how == Transfer::SharedMemory) return img;
  return read_plain(c, d, r, *layout);
}

// Copies `src` (lying at `at` in root coordinates) into `canvas` (lying at `canvas_at`),
// only inside `clip` when given; premultiplied "over" when `blend`, else a plain copy.
void paint(RgbaImage& canvas, const Rect& canvas_at, const RgbaImage& src, const Rect& at,
           const std::vector<Rect>* clip, bool blend) {
  std::vector<Rect> parts = clip ? *clip : std::vector<Rect>{at};
  for (const Rect& part : parts) {
    const Rect r = part.intersect(at).intersect(canvas_at);
    for (int32_t y = r.y; y < r.y + r.height; ++y) {
      const uint8_t* s = &src.pixels[(size_t(y - at.y) * src.width + size_t(r.x - at.x)) * 4];
      uint8_t* d = &canvas.pixels[(size_t(y - canvas_at.y) * canvas.width + size_t(r.x - canvas_at.x)) * 4];
      if (!blend) {
        std::memcpy(d, s, size_t(r.width) * 4);
        continue;
      }
      for (int32_t x = 0; x < r.width; ++x, s += 4, d += 4) {
        const unsigned keep = 255u - s[3];
        for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>(std::min(255u, s[k] + (d[k] * keep + 127) / 255));
        d[3] = 255;
      }
    }
  }
}

RgbaImage black(const Rect& r) {
  RgbaImage out;
  out.width = uint32_t(r.width);
  out.height = uint32_t(r.height);
  out.pixels.assign(size_t(r.width) * r.height * 4, 0);
  for (size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 255;
  return out;
}

// The root window's own background under `r`: a window at the bottom of the stack whose
// background is its parent's keeps exactly those pixels in its off-screen picture.
std::optional<RgbaImage> root_background(Connection& c, const Rect& r) {
  xcb_connection_t* x = c.get();
  const xcb_window_t w = xcb_generate_id(x);
  const uint32_t values[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE, 1};
  xcb_create_window(x, c.screen()->root_depth, w, c.root(), int16_t(r.x), int16_t(r.y), uint16_t(r.width),
                    uint16_t(r.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, c.screen()->root_visual,
                    XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
  const uint32_t below[] = {XCB_STACK_MODE_BELOW};
  xcb_configure_window(x, w, XCB_CONFIG_WINDOW_STACK_MODE, below);
  xcb_map_window(x, w);
  auto img = read_drawable(c, w, c.screen()->root_depth, c.screen()->root_visual, {0, 0, r.width, r.height}, Transfer::Socket);
  xcb_destroy_window(x, w);
  xcb_flush(x);
  return img;
}

// The desktop as a compositing manager draws it: the picture a wallpaper setter published
// in the root's _XROOTPMAP_ID, tiled from the screen's corner. The root's own background
// cannot be read then: while a compositing manager redirects the windows the server paints
// no background taken from the root, so a window borrowing it would keep whatever pixels
// the screen showed when it was made, the left-out window among them.
std::optional<RgbaImage> published_desktop(Connection& c, const Rect& r) {
  auto prop = c.property(c.root(), c.atom("_XROOTPMAP_ID"));
  if (!prop || prop->type != XCB_ATOM_PIXMAP || prop->format != 32 || prop->value.size() < 4) return std::nullopt;
  xcb_pixmap_t pixmap = 0;
  std::memcpy(&pixmap, prop->value.data(), 4);
  xcb_generic_error_t* e = nullptr;
  Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c.get(), xcb_get_geometry(c.get(), pixmap), &e));
  Reply<xcb_generic_error_t> error(e);  // a setter that quit may have taken its picture along
  if (!g || g->depth != c.screen()->root_depth || g->width == 0 || g->height == 0) return std::nullopt;
  const auto read = [&](const Rect& part) {
    return read_drawable(c, pixmap, g->depth, c.screen()->root_visual, part, Transfer::Socket);
  };
  // A picture as large as the screen is read where it is needed; a smaller one is a tile.
  if (r.x + r.width <= g->width && r.y + r.height <= g->height) return read(r);
  if (!capture_size_allowed(g->width, g->height)) return std::nullopt;
  auto tile = read({0, 0, g->width, g->height});
  if (!tile) return std::nullopt;
  RgbaImage out = black(r);
  for (int32_t y = 0; y < r.height; ++y)
    for (int32_t x = 0; x < r.width; ++x) {
      const size_t from = (size_t((r.y + y) % g->height) * g->width + size_t((r.x + x) % g->width)) * 4;
      std::memcpy(&out.pixels[(size_t(y) * r.width + x) * 4], &tile->pixels[from], 4);
    }
  return out;
}

// What the screen shows under `r` where no window lies; black when that cannot be read.
RgbaImage background(Connection& c, const Rect& r, bool composited) {
  auto img = composited ? published_desktop(c, r) : root_background(c, r);
  return img ? std::move(*img) : black(r);
}

// While this program holds it, every top-level window draws into a picture of its own,
// so the parts other windows cover can still be read. Taken on first need and kept for
// the life of the process: taking it makes every window repaint once.
class CompositeHold {
 public:
  static CompositeHold& instance() {
    static auto* hold = new CompositeHold;  // lives until exit
    return *hold;
  }

  bool held(Connection& asking) {
    std::lock_guard lock(mu_);
    return holds(asking);
  }

  void ensure(Connection& asking) {
    std::lock_guard lock(mu_);
    if (holds(asking)) return;
    conn_.reset();
    auto c = Connection::open();
    Reply<xcb_composite_query_version_reply_t> v(
        xcb_composite_query_version_reply(c->get(), xcb_composite_query_version(c->get(), 0, 4), nullptr));
    if (!v) throw BackendError("the X server's Composite extension does not answer");
    c->check(xcb_composite_redirect_subwindows_checked(c->get(), c->root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC),
             "redirecting the windows");
    conn_ = std::move(c);
  }

 private:
  bool holds(Connection& asking) const {
    return conn_ && !conn_->broken() && conn_->display_name() == asking.display_name();
  }

  std::mutex mu_;
  std::unique_ptr<Connection> conn_;
};

// Right after the hold was taken the windows repaint what was hidden; waits until each of
// `windows` has drawn (or a moment has passed, for a client that does not answer).
void wait_for_repaint(Connection& c, const std::vector<xcb_window_t>& windows, const std::function<void()>& take_hold) {
  using clock = std::chrono::steady_clock;
  const auto* ext = xcb_get_extension_data(c.get(), &xcb_damage_id);
  if (windows.empty() || !ext || !ext->present) {
    take_hold();
    if (!windows.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return;
  }
  Reply<xcb_xfixes_query_version_reply_t> fx(
      xcb_xfixes_query_version_reply(c.get(), xcb_xfixes_query_version(c.get(), 5, 0), nullptr));
  Reply<xcb_damage_query_version_reply_t> dv(
      xcb_damage_query_version_reply(c.get(), xcb_damage_query_version(c.get(), 1, 1), nullptr));
  std::vector<xcb_damage_damage_t> damages;
  for (xcb_window_t w : windows) {
    const xcb_damage_damage_t d = xcb_generate_id(c.get());
    xcb_damage_create(c.get(), d, w, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    damages.push_back(d);
  }
  c.sync();
  take_hold();
  std::set<xcb_window_t> waiting(windows.begin(), windows.end());
  const auto deadline = clock::now() + std::chrono::milliseconds(300);
  auto quiet_until = clock::time_point::max();
  for (;;) {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c.get())) {
      if ((ev->response_type & 0x7f) == ext->first_event + XCB_DAMAGE_NOTIFY) {
        waiting.erase(reinterpret_cast<xcb_damage_notify_event_t*>(ev)->drawable);
        if (waiting.empty()) quiet_until = clock::now() + std::chrono::milliseconds(20);
      }
      std::free(ev);
    }
    const auto now = clock::now();
    if (now >= deadline || now >= quiet_until || c.broken()) break;
    const auto until = std::min(deadline, quiet_until);
    pollfd p{xcb_get_file_descriptor(c.get()), POLLIN, 0};
    poll(&p, 1, int(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()) + 1);
  }
  for (auto d : damages) xcb_damage_destroy(c.get(), d);
  xcb_flush(c.get());
}

std::optional<xcb_window_t> toplevel_of(Connection& c, xcb_window_t w) {
  for (int depth = 0; depth < 64 && w != c.root(); ++depth) {
    Reply<xcb_query_tree_reply_t> t(xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), w), nullptr));
    if (!t) return std::nullopt;
    if (t->parent == c.root()) return w;
    w = t->parent;
  }
  return std::nullopt;
}

struct WindowFacts {
  xcb_window_t id = 0;
  Rect outer;  // border included, root coordinates
  int32_t border = 0;
  uint8_t depth = 0;
  xcb_visualid_t visual = 0;
  bool drawn = false;  // viewable and InputOutput
};

// Geometry and attributes of many windows, asked all at once.
std::vector<WindowFacts> facts_of(Connection& c, const std::vector<xcb_window_t>& windows) {
  std::vector<xcb_get_geometry_cookie_t> geo;
  std::vector<xcb_get_window_attributes_cookie_t> attr;
  for (xcb_window_t w : windows) {
    geo.push_back(xcb_get_geometry(c.get(), w));
    attr.push_back(xcb_get_window_attributes(c.get(), w));
  }
  std::vector<WindowFacts> out;
  for (size_t i = 0; i < windows.size(); ++i) {
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c.get(), geo[i], nullptr));
    Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c.get(), attr[i], nullptr));
    WindowFacts f;
    f.id = windows[i];
    if (g && a) {
      f.border = g->border_width;
      f.outer = {g->x, g->y, g->width + 2 * f.border, g->height + 2 * f.border};
      f.depth = g->depth;
      f.visual = a->visual;
      f.drawn = a->map_state == XCB_MAP_STATE_VIEWABLE && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
    }
    out.push_back(f);
  }
  return out;
}

// The window's bounding shape in root coordinates; nothing when it is a plain rectangle.
std::optional<std::vector<Rect>> shape_of(Connection& c, const WindowFacts& w) {
  if (!c.has_extension(&xcb_shape_id)) return std::nullopt;
  Reply<xcb_shape_query_extents_reply_t> e(
      xcb_shape_query_extents_reply(c.get(), xcb_shape_query_extents(c.get(), w.id), nullptr));
  if (!e || !e->bounding_shaped) return std::nullopt;
  Reply<xcb_shape_get_rectangles_reply_t> r(xcb_shape_get_rectangles_reply(
      c.get(), xcb_shape_get_rectangles(c.get(), w.id, XCB_SHAPE_SK_BOUNDING), nullptr));
  std::vector<Rect> out;
  if (!r) return out;
  const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(r.get());
  const int n = xcb_shape_get_rectangles_rectangles_length(r.get());
  const int32_t ox = w.outer.x + w.border, oy = w.outer.y + w.border;
  for (int i = 0; i < n; ++i) out.push_back({rects[i].x + ox, rects[i].y + oy, rects[i].width, rects[i].height});
  return out;
}

// What `area` shows when only `lower` (bottom to top) are on screen.
RgbaImage compose(Connection& c, const Rect& area, const std::vector<WindowFacts>& lower, bool composited) {
  RgbaImage canvas = background(c, area, composited);
  const Rect screen = root_rect(c);
  for (const WindowFacts& w : lower) {
    if (!w.drawn) continue;
    const Rect part = area.intersect(w.outer).intersect(screen);
    if (part.empty()) continue;
    const int32_t ox = w.outer.x + w.border, oy = w.outer.y + w.border;
    auto img = read_drawable(c, w.id, w.depth, w.visual, {part.x - ox, part.y - oy, part.width, part.height}, Transfer::Socket);
    if (!img) continue;  // gone meanwhile
    auto shape = shape_of(c, w);
    paint(canvas, area, *img, part, shape ? &*shape : nullptr, w.depth == 32);
  }
  return canvas;
}

}  // namespace

bool compositing_manager_running(Connection& c) {
  const std::string name = "_NET_WM_CM_S" + std::to_string(c.screen_number());
  Reply<xcb_get_selection_owner_reply_t> r(
      xcb_get_selection_owner_reply(c.get(), xcb_get_selection_owner(c.get(), c.atom(name.c_str())), nullptr));
  return r && r->owner != XCB_WINDOW_NONE;
}

std::vector<Monitor> list_monitors(Connection& c) {
  if (c.has_extension(&xcb_randr_id)) {
    Reply<xcb_randr_query_version_reply_t> v(
        xcb_randr_query_version_reply(c.get(), xcb_randr_query_version(c.get(), 1, 5), nullptr));
    if (v && (v->major_version > 1 || v->minor_version >= 5)) {
      xcb_generic_error_t* e = nullptr;
      Reply<xcb_randr_get_monitors_reply_t> r(
          xcb_randr_get_monitors_reply(c.get(), xcb_randr_get_monitors(c.get(), c.root(), 1), &e));
      Reply<xcb_generic_error_t> error(e);
      if (!r) throw BackendError("RandR monitor query failed: " + x_error_text(e));
      std::vector<Monitor> out;
      for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
        Monitor m{it.data->x, it.data->y, it.data->width, it.data->height};
        if (it.data->primary) out.insert(out.begin(), m);
        else out.push_back(m);
      }
      if (out.size() > kMaxMonitors) out.resize(kMaxMonitors);
      return out;
    }
  }
  if (c.broken()) throw BackendError("the connection to the X server was lost");
  // A server without RandR monitors shows its root window as one display.
  return {Monitor{0, 0, c.screen()->width_in_pixels, c.screen()->height_in_pixels}};
}

RgbaImage capture_root(Connection& c, const Rect& wanted, Transfer how) {
  const Rect area = wanted.intersect(root_rect(c));
  if (area.empty()) throw BackendError("the monitor lies outside the screen");
  if (!capture_size_allowed(uint64_t(area.width), uint64_t(area.height))) throw BackendError(too_large(area));
  auto img = read_drawable(c, c.root(), c.screen()->root_depth, c.screen()->root_visual, area, how);
  if (!img) throw BackendError("the X server did not answer the screen's pixels");
  return std::move(*img);
}

RgbaImage capture_below(Connection& c, uint32_t window) {
  using Kind = BelowCaptureError::Kind;
  std::vector<Monitor> monitors;
  try {
    monitors = list_monitors(c);
  } catch (const BackendError& e) {
    throw BelowCaptureError(Kind::NoImage, e.what());
  }
  // The union of all monitors, as the root window holds them.
  Rect area;
  if (!monitors.empty()) {
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    for (const auto& m : monitors) {
      x0 = std::min<int64_t>(x0, m.x);
      y0 = std::min<int64_t>(y0, m.y);
      x1 = std::max<int64_t>(x1, int64_t(m.x) + m.width);
      y1 = std::max<int64_t>(y1, int64_t(m.y) + m.height);
    }
    area = Rect{int32_t(x0), int32_t(y0), int32_t(std::min<int64_t>(x1 - x0, INT32_MAX)),
                int32_t(std::min<int64_t>(y1 - y0, INT32_MAX))}
               .intersect(root_rect(c));
  }
  if (area.empty()) throw BelowCaptureError(Kind::EmptyImage, "");
  if (!capture_size_allowed(uint64_t(area.width), uint64_t(area.height)))
    throw BelowCaptureError(Kind::NoImage, too_large(area));
  if (!c.has_extension(&xcb_composite_id))
    throw BelowCaptureError(Kind::NoImage, "the X server offers no Composite extension");

  auto top = toplevel_of(c, window);
  if (!top) throw BelowCaptureError(Kind::NoImage, "no window " + hex_id(window) + " on this display");
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), c.root()), nullptr));
  if (!tree) throw BelowCaptureError(Kind::NoImage, "the window list cannot be read");
  const xcb_window_t* kids = xcb_query_tree_children(tree.get());
  const std::vector<xcb_window_t> stack(kids, kids + xcb_query_tree_children_length(tree.get()));  // bottom first
  const auto at = std::find(stack.begin(), stack.end(), *top);
  if (at == stack.end()) throw BelowCaptureError(Kind::NoImage, "no window " + hex_id(window) + " on this display");
  const std::vector<WindowFacts> lower = facts_of(c, {stack.begin(), at});
  const std::vector<WindowFacts> excluded = facts_of(c, {at, stack.end()});

  // Only where the left-out windows lie does the picture differ from the screen.
  std::vector<Rect> dirty;
  for (const auto& w : excluded)
    if (w.drawn)
      if (Rect r = w.outer.intersect(area); !r.empty()) dirty.push_back(r);

  try {
    const bool composited = !dirty.empty() && compositing_manager_running(c);
    if (!dirty.empty()) {
      std::vector<xcb_window_t> repainting;
      for (const auto& w : lower)
        for (const Rect& r : dirty)
          if (w.drawn && !w.outer.intersect(r).empty()) {
            repainting.push_back(w.id);
            break;
          }
      // A compositing manager keeps every window's picture already; otherwise taking the
      // hold makes the windows repaint, which is waited for once.
      auto& hold = CompositeHold::instance();
      if (!hold.held(c)) {
        if (composited) hold.ensure(c);
        else wait_for_repaint(c, repainting, [&] { hold.ensure(c); });
      }
    }
    RgbaImage picture = capture_root(c, area);
    for (const Rect& r : dirty) paint(picture, area, compose(c, r, lower, composited), r, nullptr, false);
    return picture;
  } catch (const BackendError& e) {
    throw BelowCaptureError(Kind::NoImage, e.what());
  }
}

}  // namespace tarvolen::cu::x11

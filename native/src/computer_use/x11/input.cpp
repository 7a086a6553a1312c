// Mouse and keyboard through the XTEST extension: the server takes the events as if they
// came from the real devices, so every program sees them as the user's own.
#include "computer_use/x11/input.h"

#include <xcb/xtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <thread>

#include "computer_use/x11/capture.h"

namespace tarvolen::cu::x11 {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kShiftL = 0xffe1;
// A client fetches the changed keyboard map only when it comes to read the key event, so it
// gets whatever the map holds by then: a spare key keeps what it was lent for this long after
// its last use before it is changed again. A busy client can take a while; 50 ms lost
// characters under load.
constexpr auto kLentKeyHold = std::chrono::milliseconds(250);
constexpr auto kReleaseWait = std::chrono::milliseconds(20);

int16_t to_coordinate(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, std::numeric_limits<int16_t>::min(),
                                                  std::numeric_limits<int16_t>::max()));
}

std::string keysym_text(uint32_t keysym) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "keysym 0x%x", keysym);
  return buf;
}

class XTestSynth final : public InputSynth {
 public:
  explicit XTestSynth(std::unique_ptr<Connection> c) : c_(std::move(c)) {
    if (!c_->has_extension(&xcb_test_id)) throw BackendError("the X server has no XTEST extension");
    try {
      auto monitors = list_monitors(*c_);
      if (!monitors.empty()) {
        origin_x_ = monitors.front().x;
        origin_y_ = monitors.front().y;
      }
    } catch (const BackendError&) {
      // Without monitor facts the main display is taken to start at the root's corner.
    }
    load_keyboard();
  }

  ~XTestSynth() override {
    try {
      for (auto it = held_.rbegin(); it != held_.rend(); ++it) fake(XCB_KEY_RELEASE, *it);
    } catch (const BackendError&) {
    }
    held_.clear();
    give_back_spares();
    const auto since = Clock::now() - last_event_;
    if (since < kReleaseWait) std::this_thread::sleep_for(kReleaseWait - since);
  }

  void move(int32_t x, int32_t y) override {
    fake(XCB_MOTION_NOTIFY, 0, to_coordinate(int64_t(x) + origin_x_), to_coordinate(int64_t(y) + origin_y_));
  }

  void button(Button b, bool press) override {
    fake(press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, static_cast<uint8_t>(b));
  }

  void scroll(Axis axis, int64_t delta) override {
    // Buttons 4 and 5 are the wheel up and down, 6 and 7 left and right.
    const uint8_t b = axis == Axis::Vertical ? (delta > 0 ? 4 : 5) : (delta > 0 ? 6 : 7);
    for (int64_t i = 0; i < (delta < 0 ? -delta : delta); ++i) {
      fake(XCB_BUTTON_PRESS, b);
      fake(XCB_BUTTON_RELEASE, b);
    }
  }

  void key(uint32_t keysym, bool press) override {
    if (press) {
      const xcb_keycode_t code = keycode_for(keysym).first;
      fake(XCB_KEY_PRESS, code);
      held_.push_back(code);
      pressed_[keysym] = code;
      return;
    }
    auto it = pressed_.find(keysym);
    const xcb_keycode_t code = it != pressed_.end() ? it->second : keycode_for(keysym).first;
    fake(XCB_KEY_RELEASE, code);
    if (it != pressed_.end()) pressed_.erase(it);
    if (auto h = std::find(held_.rbegin(), held_.rend(), code); h != held_.rend()) held_.erase(std::next(h).base());
  }

  void type(const std::vector<uint32_t>& keysyms) override {
    for (uint32_t ks : keysyms) {
      const auto [code, level] = keycode_for(ks);
      const bool shift = level == 1;
      if (shift) key(kShiftL, true);
      fake(XCB_KEY_PRESS, code);
      fake(XCB_KEY_RELEASE, code);
      if (shift) key(kShiftL, false);
    }
  }

  void pause(std::chrono::milliseconds ms) override {
    xcb_flush(c_->get());
    std::this_thread::sleep_for(ms);
  }

 private:
  void fake(uint8_t type, uint8_t detail, int16_t x = 0, int16_t y = 0) {
    c_->check(xcb_test_fake_input_checked(c_->get(), type, detail, XCB_CURRENT_TIME, c_->root(), x, y, 0),
              "the X server refused the event");
    last_event_ = Clock::now();
  }

  void load_keyboard() {
    const xcb_setup_t* setup = xcb_get_setup(c_->get());
    min_ = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    Reply<xcb_get_keyboard_mapping_reply_t> r(xcb_get_keyboard_mapping_reply(
        c_->get(), xcb_get_keyboard_mapping(c_->get(), min_, static_cast<uint8_t>(count)), nullptr));
    if (!r) throw BackendError("the keyboard map cannot be read");
    per_ = r->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r.get());
    syms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(r.get()));
    for (int i = 0; i < count && per_ > 0; ++i)
      if (std::all_of(&syms_[size_t(i) * per_], &syms_[size_t(i + 1) * per_], [](xcb_keysym_t s) { return s == 0; }))
        spares_.push_back(static_cast<xcb_keycode_t>(min_ + i));
  }

  // The key carrying `keysym` and on which level (0 plain, 1 shifted); a spare key is
  // lent to a keysym the keyboard does not have.
  std::pair<xcb_keycode_t, int> keycode_for(uint32_t keysym) {
    for (int level = 0; level < std::min<int>(per_, 2); ++level)
      for (size_t i = 0; i * per_ < syms_.size(); ++i)
        if (syms_[i * per_ + size_t(level)] == keysym) {
          const auto code = static_cast<xcb_keycode_t>(min_ + i);
          if (auto lent = last_lent_use_.find(code); lent != last_lent_use_.end()) lent->second = Clock::now();
          return {code, level};
        }
    return {lend_spare(keysym), 0};
  }

  xcb_keycode_t lend_spare(uint32_t keysym) {
    if (spares_.empty()) throw BackendError("no free key is left to type " + keysym_text(keysym));
    const xcb_keycode_t code = spares_[next_spare_++ % spares_.size()];
    if (auto it = last_lent_use_.find(code); it != last_lent_use_.end()) {
      const auto since = Clock::now() - it->second;
      if (since < kLentKeyHold) {
        xcb_flush(c_->get());
        std::this_thread::sleep_for(kLentKeyHold - since);
      }
    }
    set_mapping(code, keysym);
    last_lent_use_[code] = Clock::now();
    return code;
  }

  void set_mapping(xcb_keycode_t code, uint32_t keysym) {
    std::vector<xcb_keysym_t> row(per_, 0);
    if (keysym) {
      row[0] = keysym;
      if (per_ > 1) row[1] = keysym;
    }
    c_->check(xcb_change_keyboard_mapping_checked(c_->get(), 1, code, per_, row.data()),
              "the keyboard map cannot be changed");
    std::copy(row.begin(), row.end(), syms_.begin() + ptrdiff_t(size_t(code - min_) * per_));
  }

  // Spare keys go back to having no keysym once their last use has been read.
  void give_back_spares() {
    if (last_lent_use_.empty()) return;
    auto latest = Clock::time_point::min();
    for (const auto& [_, t] : last_lent_use_) latest = std::max(latest, t);
    xcb_flush(c_->get());
    const auto since = Clock::now() - latest;
    if (since < kLentKeyHold) std::this_thread::sleep_for(kLentKeyHold - since);
    for (const auto& [code, _] : last_lent_use_) {
      try {
        set_mapping(code, 0);
      } catch (const BackendError&) {
      }
    }
    last_lent_use_.clear();
  }

  std::unique_ptr<Connection> c_;
  int32_t origin_x_ = 0, origin_y_ = 0;
  xcb_keycode_t min_ = 8;
  uint8_t per_ = 0;
  std::vector<xcb_keysym_t> syms_;
  std::vector<xcb_keycode_t> spares_;
  size_t next_spare_ = 0;
  std::map<xcb_keycode_t, Clock::time_point> last_lent_use_;
  std::vector<xcb_keycode_t> held_;  // in the order they were pressed
  std::map<uint32_t, xcb_keycode_t> pressed_;
  Clock::time_point last_event_{};
};

}  // namespace

std::unique_ptr<InputSynth> open_input_synth() { return std::make_unique<XTestSynth>(Connection::open()); }

}  // namespace tarvolen::cu::x11

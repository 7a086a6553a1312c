/*
 * Turns names, amounts, text and coordinates into plain values: buttons and wheel deltas, X
 * keysyms, and the timed points of a drag. The functions keep no state between calls, so they can
 * be called in any order. Key and modifier names are folded by lower_name before they are looked
 * up, while click and scroll names are compared as given. Typed text goes through utf8_scalars,
 * then typing_keysyms, which asks char_keysym for each character; key_keysym uses char_keysym too,
 * for one-byte keys.
 */
#include "computer_use/core/input.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tarvolen::cu {

namespace {

// X keysyms used here.
constexpr uint32_t kReturn = 0xff0d, kTab = 0xff09, kBackSpace = 0xff08, kEscape = 0xff1b,
                   kDelete = 0xffff, kHome = 0xff50, kLeft = 0xff51, kUp = 0xff52, kRight = 0xff53,
                   kDown = 0xff54, kPageUp = 0xff55, kPageDown = 0xff56, kEnd = 0xff57,
                   kCapsLock = 0xffe5, kF1 = 0xffbe, kShiftL = 0xffe1, kControlL = 0xffe3,
                   kAltL = 0xffe9, kSuperL = 0xffeb;
constexpr uint32_t kUnicodeKeysym = 0x01000000;

}  // namespace

ClickPlan click_plan(std::string_view name) {
  if (name == "right") return {Button::Right, 1};
  if (name == "middle") return {Button::Middle, 1};
  if (name == "double") return {Button::Left, 2};
  return {Button::Left, 1};
}

std::optional<ScrollPlan> scroll_plan(std::string_view direction, int32_t amount) {
  if (direction == "up") return ScrollPlan{Axis::Vertical, amount};
  // Widened before negating, because the lowest int32_t has no positive counterpart in 32 bits. A
  // negative amount scrolls the opposite way.
  if (direction == "down") return ScrollPlan{Axis::Vertical, -int64_t(amount)};
  if (direction == "left") return ScrollPlan{Axis::Horizontal, amount};
  if (direction == "right") return ScrollPlan{Axis::Horizontal, -int64_t(amount)};
  return std::nullopt;
}

// The sign survives the limit: 5000 becomes 1000 and -5000 becomes -1000. scroll_plan itself does
// not limit its delta.
int64_t scroll_steps_used(int64_t amount) { return std::clamp(amount, -kMaxScrollSteps, kMaxScrollSteps); }

std::string lower_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (name.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A KELVIN SIGN
      out += 'k';
      // The sign is three bytes long; the loop's own step skips the third.
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::optional<uint32_t> modifier_keysym(std::string_view name) {
  const std::string n = lower_name(name);
  if (n == "alt" || n == "option") return kAltL;
  if (n == "ctrl" || n == "control") return kControlL;
  if (n == "shift") return kShiftL;
  if (n == "cmd" || n == "command" || n == "meta" || n == "super" || n == "win") return kSuperL;
  return std::nullopt;
}

std::optional<uint32_t> key_keysym(std::string_view key) {
  // Taken before lower-casing, so "A" and "a" give different keysyms (0x41 and 0x61).
  if (key.size() == 1) return char_keysym(static_cast<unsigned char>(key[0]));
  static const std::pair<const char*, uint32_t> kNamed[] = {
      {"enter", kReturn},   {"return", kReturn},    {"tab", kTab},
      {"space", 0x20},      {"backspace", kBackSpace}, {"delete", kDelete},
      {"escape", kEscape},  {"esc", kEscape},       {"up", kUp},
      {"arrowup", kUp},     {"down", kDown},        {"arrowdown", kDown},
      {"left", kLeft},      {"arrowleft", kLeft},   {"right", kRight},
      {"arrowright", kRight}, {"home", kHome},      {"end", kEnd},
      {"pageup", kPageUp},  {"pagedown", kPageDown}, {"capslock", kCapsLock},
  };
  const std::string n = lower_name(key);
  for (const auto& [name, sym] : kNamed)
    if (n == name) return sym;
  // The function keysyms are consecutive: "f5" gives 0xffbe + 4 = 0xffc2. "f0", "f01" and "f13"
  // match nothing.
  for (uint32_t f = 1; f <= 12; ++f)
    if (n == "f" + std::to_string(f)) return kF1 + f - 1;
  return std::nullopt;
}

uint32_t char_keysym(char32_t c) {
  switch (c) {
    case U'\n':
    case U'\r': return kReturn;
    case U'\t': return kTab;
    case U'\b': return kBackSpace;
    case 0x1b: return kEscape;
    case 0x7f: return kDelete;
    default: break;
  }
  // The gap from 0x80 to 0x9f holds control codes, which take the Unicode form below like
  // everything past 0xff: U+20AC becomes 0x010020ac.
  if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return static_cast<uint32_t>(c);
  return kUnicodeKeysym | static_cast<uint32_t>(c);
}

std::u32string utf8_scalars(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The leading bits give the sequence length; 0 marks a byte that cannot start one, such as a
    // stray continuation byte.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    // Keeps only the lead byte's payload bits. For E2 82 AC: 0x2, then 0x82, then 0x20ac.
    char32_t cp = len == 1 ? c : c & (0x7f >> len);
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 2) ok = false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    if (!ok) {
      out += U'\uFFFD';
      // Advances one byte only, so the bytes after a bad lead are read afresh: C3 41 gives U+FFFD
      // and then "A".
      ++i;
      continue;
    }
    out += cp;
    i += len;
  }
  return out;
}

std::vector<uint32_t> typing_keysyms(const std::u32string& text) {
  std::vector<uint32_t> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before LF is dropped; a lone CR still types Return.
    if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') continue;  // one line end
    out.push_back(char_keysym(text[i]));
  }
  return out;
}

DragPlan drag_plan(int32_t start_x, int32_t start_y, int32_t end_x, int32_t end_y) {
  // 64 bits, since the difference of two int32_t values can overflow 32.
  const int64_t dx = int64_t(end_x) - start_x;
  const int64_t dy = int64_t(end_y) - start_y;
  const double distance = std::sqrt(double(dx) * double(dx) + double(dy) * double(dy));
  // 2000 pixels a second, held between 0.05 and 0.5 seconds. This also keeps steps at 3 or more,
  // so the divisions below never meet zero, even for a drag of no length. 500 pixels take 0.25
  // seconds: 15 steps with a pause of 16 ms.
  const double seconds = std::clamp(distance / 2000.0, 0.05, 0.5);
  const int steps = static_cast<int>(seconds * 60.0);
  DragPlan plan;
  plan.pause = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000.0 / steps));
  for (int i = 1; i <= steps; ++i) {
    const double p = double(i) / steps;
    // Fast at first, slowing towards the end: halfway through the steps 0.875 of the way is
    // covered. At the last step p is exactly 1, so e is 1 and the rounding down of offsets cannot
    // miss the end point.
    const double e = 1.0 - (1.0 - p) * (1.0 - p) * (1.0 - p);
    plan.moves.push_back({static_cast<int32_t>(start_x + static_cast<int64_t>(e * double(dx))),
                          static_cast<int32_t>(start_y + static_cast<int64_t>(e * double(dy)))});
  }
  return plan;
}

}  // namespace tarvolen::cu

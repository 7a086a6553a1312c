// Shortcut texts such as "CommandOrControl+." read into X11 terms: a modifier mask and a
// key symbol. There is no Command key here: "CommandOrControl" is Control, "Command" and
// "Super" are the Super (Mod4) key.
#pragma once

#include <string>
#include <string_view>

namespace tarvolen {

// The X11 core modifier masks (ShiftMask, ControlMask, Mod1Mask, Mod4Mask).
inline constexpr unsigned kModShift = 1u << 0;
inline constexpr unsigned kModControl = 1u << 2;
inline constexpr unsigned kModAlt = 1u << 3;
inline constexpr unsigned kModSuper = 1u << 6;

struct Accelerator {
  unsigned modifiers = 0;
  unsigned keysym = 0;  // an X11 KeySym
  bool operator==(const Accelerator&) const = default;
};

// Throws std::invalid_argument naming what is wrong: an unknown modifier or key, no key,
// more than one key.
Accelerator parse_accelerator(std::string_view text);

}  // namespace tarvolen

// What the mouse and keyboard commands do, apart from the display: button, direction, key
// and modifier names, the drag path, and the keysyms of what is typed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolen::cu {

// X pointer buttons.
enum class Button : uint8_t { Left = 1, Middle = 2, Right = 3 };

struct ClickPlan {
  Button button = Button::Left;
  int clicks = 1;  // "double": two clicks of the left button
};
// "right", "middle", "double"; anything else (compared exactly) is one left click.
ClickPlan click_plan(std::string_view name);

enum class Axis { Vertical, Horizontal };
// Wheel steps: a positive delta shows what lies above (vertical) or to the left.
struct ScrollPlan {
  Axis axis = Axis::Vertical;
  int64_t delta = 0;
};
// Nothing for a direction other than "up", "down", "left", "right" (compared exactly).
std::optional<ScrollPlan> scroll_plan(std::string_view direction, int32_t amount);

// An X server scrolls one wheel step per button click, so a huge amount would hold the
// program for hours; this many steps reach the end of any document.
inline constexpr int64_t kMaxScrollSteps = 1000;
int64_t scroll_steps_used(int64_t amount);

// A name as the tables compare it: lower case. Of the characters outside ASCII only the
// Kelvin sign lower-cases into a letter the tables use ("k"); the others never match.
std::string lower_name(std::string_view name);

// X keysyms of the modifier names: Alt, Control, Shift and Super (the Command key's place).
std::optional<uint32_t> modifier_keysym(std::string_view name);
// The key of `keyboard_press`: one byte is the key of that character; other names come
// from the table of named keys, compared in lower case.
std::optional<uint32_t> key_keysym(std::string_view key);
// The keysym that types one character: Latin-1 as itself, line ends and tabs as the keys
// that make them, everything else as the Unicode keysym.
uint32_t char_keysym(char32_t c);

// The Unicode scalar values of a UTF-8 text (which the JSON reader has checked).
std::u32string utf8_scalars(std::string_view text);
// What `keyboard_type` sends: one keysym per character, a CR LF pair as one Return.
std::vector<uint32_t> typing_keysyms(const std::u32string& text);

struct Point {
  int32_t x = 0, y = 0;
  bool operator==(const Point&) const = default;
};
// The eased path of a left-button drag: 3 to 30 moves, the last on the end point.
struct DragPlan {
  std::chrono::milliseconds pause{0};  // between two moves
  std::vector<Point> moves;
};
DragPlan drag_plan(int32_t start_x, int32_t start_y, int32_t end_x, int32_t end_y);

}  // namespace tarvolen::cu

// What the computer-use commands need from the display and from the window host. The
// program registers one `ScreenBackend` (X11) and, with a window, one `BorderWindows` as
// managed state; the commands find them there.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "computer_use/core/image.h"
#include "computer_use/core/input.h"

namespace tarvolen::cu {

// A failure of the display service, with its own text.
class BackendError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Why a capture below a window came back without a picture.
class BelowCaptureError : public std::runtime_error {
 public:
  enum class Kind { NoImage, EmptyImage, BadData };
  BelowCaptureError(Kind kind, const std::string& reason) : std::runtime_error(reason), kind(kind) {}
  Kind kind;
};

// A window query that failed: `unreachable` when the display could not be reached at all.
class WindowQueryError : public std::runtime_error {
 public:
  WindowQueryError(bool unreachable, const std::string& text) : std::runtime_error(text), unreachable(unreachable) {}
  bool unreachable;
};

struct Monitor {
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
};

struct ActiveWindowInfo {
  std::string app_name;
  std::string window_title;
  std::optional<std::string> bundle_id;
};

struct FullscreenState {
  bool fullscreen = false;
  std::string app_name;
};

struct PermissionStatus {
  bool screen_recording = false;  // the display can be read
  bool accessibility = false;     // input can be synthesised
};

// One command's input synthesiser. Coordinates are those of the main display (its top-left
// corner is 0, 0). Each operation throws BackendError with the display's text. Destroying
// it lets go of every key still held through it and returns 20 ms after its last event.
class InputSynth {
 public:
  virtual ~InputSynth() = default;
  virtual void move(int32_t x, int32_t y) = 0;
  virtual void button(Button b, bool press) = 0;
  // Wheel steps on one axis; a positive delta shows what lies above or to the left.
  virtual void scroll(Axis axis, int64_t delta) = 0;
  // The key that carries `keysym` on the keyboard (a spare key takes it when none does),
  // pressed as it is: no Shift is added for a keysym on the shifted level.
  virtual void key(uint32_t keysym, bool press) = 0;
  // Types each keysym as the character it stands for, Shift added where needed.
  virtual void type(const std::vector<uint32_t>& keysyms) = 0;
  virtual void pause(std::chrono::milliseconds ms) = 0;
};

class ScreenBackend {
 public:
  virtual ~ScreenBackend() = default;
  // The monitors, the main one first, at most 16. Throws BackendError.
  virtual std::vector<Monitor> monitors() = 0;
  // Everything on screen within one monitor. Throws BackendError.
  virtual RgbaImage capture_monitor(const Monitor& monitor) = 0;
  // All monitors without `window` and the windows in front of it. Throws BelowCaptureError.
  virtual RgbaImage capture_below(uint32_t window) = 0;
  // Throws BackendError when input cannot be synthesised.
  virtual std::unique_ptr<InputSynth> input() = 0;
  // The three throw WindowQueryError.
  virtual ActiveWindowInfo active_window() = 0;
  virtual FullscreenState fullscreen() = 0;
  virtual void activate(const std::string& app_name) = 0;
  // Never throws: what cannot be checked counts as missing.
  virtual PermissionStatus permissions() = 0;
};

// The screen-border windows and the window numbers of the program's own windows, offered by
// the window host. Failures are thrown as the commands' error texts.
class BorderWindows {
 public:
  virtual ~BorderWindows() = default;
  virtual uint32_t window_id(const std::string& label) = 0;
  // The stop button's number, else the overlay's, else nothing.
  virtual std::optional<uint32_t> overlay_window_id() = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
};

}  // namespace tarvolen::cu

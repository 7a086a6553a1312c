/*
 * Carries out screenshots, pointer and keyboard input, window queries and the screen border for
 * the page. A handler finds the display backend or the border windows in managed state and turns
 * their failures into command errors that name the failed step. Captures run on the blocking pool
 * and share ownership of the backend, while the input commands run synchronously, each with a
 * synthesiser of its own. Plans, key symbols and image work come from the cu helpers; the code
 * here sets the order of events, the pauses and the answer texts.
 */
#include "computer_use/core/commands.h"

#include <functional>
#include <string>

#include "app/host_services.h"
#include "app/tasks.h"
#include "computer_use/core/backend.h"
#include "stores/encoding.h"

namespace tarvolen {

namespace {

using cu::BackendError;

// Gives shared ownership, which the captures need because their work runs on another thread.
std::shared_ptr<cu::ScreenBackend> screen_ptr(Invocation& inv) {
  auto b = inv.try_state<cu::ScreenBackend>();
  if (!b) throw CommandError("computer use is not available: this program has no display service");
  return b;
}

// The temporary pointer is gone once this returns, so the reference relies on the backend staying
// registered while the handler runs.
cu::ScreenBackend& screen(Invocation& inv) { return *screen_ptr(inv); }

cu::BorderWindows& border(Invocation& inv) {
  auto b = inv.try_state<cu::BorderWindows>();
  if (!b) throw CommandError(kNoWindowText);
  return *b;
}

// Runs one step; a display failure becomes `prefix` followed by the display's text.
template <class Fn>
void step(const char* prefix, Fn&& fn) {
  // Only a BackendError gets the prefix; a CommandError thrown inside the step passes through
  // unchanged.
  try {
    fn();
  } catch (const BackendError& e) {
    throw CommandError(prefix + std::string(e.what()));
  }
}

// The input handlers call this after reading their arguments, so a malformed call never reaches
// the display. The caller owns the synthesiser, and its destruction at the end of the handler lets
// go of keys still held.
std::unique_ptr<cu::InputSynth> synthesiser(Invocation& inv) {
  try {
    return screen(inv).input();
  } catch (const BackendError& e) {
    throw CommandError("Failed to initialize input synthesizer: " + std::string(e.what()));
  }
}

std::string point(int64_t x, int64_t y) { return "(" + std::to_string(x) + ", " + std::to_string(y) + ")"; }

// Press and release form one step: when the press fails, the release is not sent.
void click(cu::InputSynth& s, cu::Button b) {
  step("Click failed: ", [&] {
    s.button(b, true);
    s.button(b, false);
  });
}

// ---- capture

struct CaptureArgs {
  std::optional<int32_t> x, y;
  std::optional<uint32_t> width, height, max_width;
};

CaptureArgs read_capture_args(Invocation& inv) {
  CaptureArgs a;
  a.x = inv.args.optional<int32_t>("x");
  a.y = inv.args.optional<int32_t>("y");
  a.width = inv.args.optional<uint32_t>("width");
  a.height = inv.args.optional<uint32_t>("height");
  a.max_width = inv.args.optional<uint32_t>("maxWidth");
  // A largest width of 0 has no picture and no finite factor.
  if (a.max_width && *a.max_width == 0)
    throw CommandError("invalid args `maxWidth` for command `" + inv.args.command() +
                       "`: invalid value: integer `0`, expected a width of at least 1");
  return a;
}

// Crop, shrink, PNG and Base64: the end of both captures.
json finish_capture(cu::RgbaImage image, const CaptureArgs& a) {
  // The crop needs all four values; with one missing, the whole picture is used and the others are
  // ignored.
  if (a.x && a.y && a.width && a.height) {
    auto region = cu::crop_region(image.width, image.height, *a.x, *a.y, *a.width, *a.height);
    if (!region) throw CommandError("Crop region is empty");
    image = cu::crop(image, *region);
  }
  // The plan starts from the size after cropping, so a region 800 wide with a `maxWidth` of 1000
  // is judged by its 800, however wide the display is.
  const cu::ShrinkPlan plan = cu::shrink_plan(image.width, image.height, a.max_width);
  if (plan.resample) image = cu::resize_lanczos3(image, plan.width, plan.height);
  std::vector<uint8_t> png;
  try {
    png = cu::encode_png(image);
  } catch (const std::runtime_error& e) {
    throw CommandError(std::string("PNG encode failed: ") + e.what());
  }
  // Width and height are read after any resizing and so describe the picture that is sent.
  return {{"base64", base64_encode(png.data(), png.size())},
          {"width", image.width},
          {"height", image.height},
          {"scale_factor", plan.scale_factor}};
}

json capture_main_display(cu::ScreenBackend& b, const CaptureArgs& a) {
  std::vector<cu::Monitor> monitors;
  try {
    monitors = b.monitors();
  } catch (const BackendError& e) {
    throw CommandError(std::string("Failed to list monitors: ") + e.what());
  }
  // This check has to come before front(), which is undefined on an empty list. The backend lists
  // the main monitor first.
  if (monitors.empty()) throw CommandError("No monitor found");
  cu::RgbaImage image;
  try {
    image = b.capture_monitor(monitors.front());
  } catch (const BackendError& e) {
    throw CommandError(std::string("Screenshot failed: ") + e.what());
  }
  return finish_capture(std::move(image), a);
}

json capture_below_window(cu::ScreenBackend& b, uint32_t window, const CaptureArgs& a) {
  cu::RgbaImage image;
  try {
    image = b.capture_below(window);
  } catch (const cu::BelowCaptureError& e) {
    // Each kind ends in a throw, so control never passes from here to the size check below. Only
    // the first kind passes on the backend's own reason.
    switch (e.kind) {
      case cu::BelowCaptureError::Kind::NoImage:
        throw CommandError(std::string("CGWindowListCreateImage returned null \u2014 ") + e.what());
      case cu::BelowCaptureError::Kind::EmptyImage: throw CommandError("Screenshot captured empty image");
      case cu::BelowCaptureError::Kind::BadData: throw CommandError("Failed to create image from raw data");
    }
  }
  // A picture without pixels that came back without an exception gets the same text as the
  // EmptyImage kind.
  if (image.width == 0 || image.height == 0) throw CommandError("Screenshot captured empty image");
  return finish_capture(std::move(image), a);
}

// ---- input

json mouse_click(Invocation& inv) {
  const auto x = inv.args.required<int32_t>("x");
  const auto y = inv.args.required<int32_t>("y");
  const auto button = inv.args.optional<std::string>("button");
  auto s = synthesiser(inv);
  step("Mouse move failed: ", [&] { s->move(x, y); });
  // The pause separates the pointer's arrival from the press, so the two events do not come at
  // once.
  s->pause(std::chrono::milliseconds(100));
  const cu::ClickPlan plan = cu::click_plan(button.value_or("left"));
  click(*s, plan.button);
  // A double click is two full clicks: press, release, 100 ms, press, release.
  if (plan.clicks == 2) {
    s->pause(std::chrono::milliseconds(100));
    click(*s, plan.button);
  }
  return "Clicked " + button.value_or("left") + " at " + point(x, y);
}

json mouse_move(Invocation& inv) {
  const auto x = inv.args.required<int32_t>("x");
  const auto y = inv.args.required<int32_t>("y");
  auto s = synthesiser(inv);
  step("Mouse move failed: ", [&] { s->move(x, y); });
  return "Moved mouse to " + point(x, y);
}

json mouse_scroll(Invocation& inv) {
  const auto x = inv.args.required<int32_t>("x");
  const auto y = inv.args.required<int32_t>("y");
  const auto direction = inv.args.required<std::string>("direction");
  const auto amount = inv.args.optional<int32_t>("amount");
  auto s = synthesiser(inv);
  step("Mouse move failed: ", [&] { s->move(x, y); });
  s->pause(std::chrono::milliseconds(100));
  // Three steps are the default. The answer reports `used`, the number really sent, which may
  // differ from the amount asked for.
  const int64_t used = cu::scroll_steps_used(amount.value_or(3));
  auto plan = cu::scroll_plan(direction, static_cast<int32_t>(used));
  // An unknown direction is refused after the move but before any wheel event.
  if (!plan) throw CommandError("Unknown scroll direction: " + direction);
  step("Scroll failed: ", [&] { s->scroll(plan->axis, plan->delta); });
  return "Scrolled " + direction + " " + std::to_string(used) + " ticks at " + point(x, y);
}

json mouse_drag(Invocation& inv) {
  const auto sx = inv.args.required<int32_t>("startX");
  const auto sy = inv.args.required<int32_t>("startY");
  const auto ex = inv.args.required<int32_t>("endX");
  const auto ey = inv.args.required<int32_t>("endY");
  auto s = synthesiser(inv);
  step("Mouse move failed: ", [&] { s->move(sx, sy); });
  s->pause(std::chrono::milliseconds(100));
  step("Mouse down failed: ", [&] { s->button(cu::Button::Left, true); });
  s->pause(std::chrono::milliseconds(100));
  const cu::DragPlan plan = cu::drag_plan(sx, sy, ex, ey);
  for (size_t i = 0; i < plan.moves.size(); ++i) {
    // The left button is down here. An exception let out of the loop would skip the mouse-up step
    // that ends the drag.
    try {
      s->move(plan.moves[i].x, plan.moves[i].y);
    } catch (const BackendError&) {
      // One missed step of the path does not stop the drag.
    }
    // Pauses fall only between moves: five moves have four pauses, and the fixed 100 ms below
    // follows the last one.
    if (i + 1 < plan.moves.size()) s->pause(plan.pause);
  }
  s->pause(std::chrono::milliseconds(100));
  step("Mouse up failed: ", [&] { s->button(cu::Button::Left, false); });
  return "Dragged from " + point(sx, sy) + " to " + point(ex, ey);
}

json keyboard_type(Invocation& inv) {
  const auto text = inv.args.required<std::string>("text");
  auto s = synthesiser(inv);
  const std::u32string chars = cu::utf8_scalars(text);
  // Empty text sends no key events and answers "Typed 0 characters", yet it still fails above when
  // no synthesiser can be had. The count is of Unicode scalars, not bytes: "é" as a single scalar
  // takes two bytes and counts as one.
  if (!chars.empty()) step("Keyboard type failed: ", [&] { s->type(cu::typing_keysyms(chars)); });
  return "Typed " + std::to_string(chars.size()) + " characters";
}

json keyboard_press(Invocation& inv) {
  const auto key = inv.args.required<std::string>("key");
  const auto modifiers = inv.args.optional<std::vector<std::string>>("modifiers").value_or(std::vector<std::string>{});
  auto s = synthesiser(inv);
  std::vector<uint32_t> held;
  // Modifiers pressed so far are let go in reverse order on every way out.
  auto release = [&] {
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
      // A failed release must not keep the remaining modifiers down, nor replace the error that is
      // already on its way to the caller.
      try {
        s->key(*it, false);
      } catch (const BackendError&) {
      }
    }
  };
  try {
    for (const auto& m : modifiers) {
      // Names are looked up one at a time, between presses. If the second of two is unknown, the
      // first is already down, and the catch block below lets it go.
      auto sym = cu::modifier_keysym(m);
      if (!sym) throw CommandError("Unknown modifier: " + m);
      step("Modifier press failed: ", [&] { s->key(*sym, true); });
      // Recorded only after the press succeeded, so `held` lists just the keys that went down.
      held.push_back(*sym);
    }
    auto sym = cu::key_keysym(key);
    if (!sym) throw CommandError("Unknown key: " + key);
    step("Key press failed: ", [&] {
      s->key(*sym, true);
      s->key(*sym, false);
    });
  } catch (...) {
    release();
    throw;
  }
  release();
  std::string combo;
  // The names are repeated as the caller wrote them: modifiers "ctrl" and "shift" with key "a"
  // answer "Pressed ctrl+shift+a".
  for (const auto& m : modifiers) combo += m + "+";
  return "Pressed " + combo + key;
}

// ---- windows

// The window queries answer a display that cannot be reached with the first text and
// any other failure with the second.
template <class Fn>
auto query(const char* failed_text, Fn&& fn) {
  try {
    return fn();
  } catch (const cu::WindowQueryError& e) {
    if (e.unreachable) throw CommandError(std::string("Failed to run osascript: ") + e.what());
    // The exception's own text is dropped here; only an unreachable display has its reason passed
    // on.
    throw CommandError(failed_text);
  }
}

json get_active_window(Invocation& inv) {
  auto& b = screen(inv);
  cu::ActiveWindowInfo w = query("osascript failed", [&] { return b.active_window(); });
  // A missing bundle identifier and an empty one both become null.
  return {{"app_name", w.app_name},
          {"window_title", w.window_title},
          {"bundle_id", w.bundle_id && !w.bundle_id->empty() ? json(*w.bundle_id) : json(nullptr)}};
}

json check_fullscreen(Invocation& inv) {
  auto& b = screen(inv);
  cu::FullscreenState f = query("osascript exited non-zero", [&] { return b.fullscreen(); });
  // The name is given only for a fullscreen application; otherwise it is null, even when the
  // backend filled it in.
  return {{"is_fullscreen", f.fullscreen},
          {"app_name", f.fullscreen && !f.app_name.empty() ? json(f.app_name) : json(nullptr)}};
}

json activate_app(Invocation& inv) {
  const auto name = inv.args.required<std::string>("appName");
  auto& b = screen(inv);
  // The name is matched without backslashes and double quotes, as the macOS script saw it.
  std::string cleaned;
  for (char c : name)
    if (c != '\\' && c != '"') cleaned += c;
  // Only the backend gets the cleaned name. The answer and the error text quote the name as it was
  // given.
  try {
    b.activate(cleaned);
  } catch (const cu::WindowQueryError& e) {
    if (e.unreachable) throw CommandError(std::string("Failed to run osascript: ") + e.what());
    throw CommandError("Failed to activate '" + name + "': " + e.what());
  }
  return "Activated '" + name + "'";
}

json permissions(Invocation& inv) {
  // No translation is needed: the backend's contract is to report what it cannot check as missing
  // instead of throwing.
  cu::PermissionStatus p = screen(inv).permissions();
  return {{"screen_recording", p.screen_recording}, {"accessibility", p.accessibility}};
}

}  // namespace

void register_computer_use_commands(CommandTable& t) {
  t.add({"capture_screen", Mode::Async, [](Invocation& inv) -> json {
           const CaptureArgs a = read_capture_args(inv);
           auto b = screen_ptr(inv);
           // The job holds copies of the pointer and the arguments and nothing of the invocation.
           // Command errors from the capture come through unchanged; other exceptions get the
           // "Task join error: " prefix.
           return run_blocking([b, a] { return capture_main_display(*b, a); }, "Task join error: ");
         }});
  t.add({"capture_screen_excluding", Mode::Async, [](Invocation& inv) -> json {
           const auto window = inv.args.required<uint32_t>("excludeWindowId");
           const CaptureArgs a = read_capture_args(inv);
           auto b = screen_ptr(inv);
           // Arguments and backend were settled above, before the job was posted, so a refusal
           // there takes no pool thread.
           return run_blocking([b, window, a] { return capture_below_window(*b, window, a); }, "Task join error: ");
         }});
  t.add({"mouse_click", Mode::Sync, mouse_click});
  t.add({"mouse_move", Mode::Sync, mouse_move});
  t.add({"mouse_scroll", Mode::Sync, mouse_scroll});
  t.add({"mouse_drag", Mode::Sync, mouse_drag});
  t.add({"keyboard_type", Mode::Sync, keyboard_type});
  t.add({"keyboard_press", Mode::Sync, keyboard_press});
  t.add({"get_active_window", Mode::Sync, get_active_window});
  t.add({"check_fullscreen", Mode::Sync, check_fullscreen});
  t.add({"activate_app", Mode::Sync, activate_app});
  t.add({"check_macos_permissions", Mode::Sync, permissions});
  // Answers the present state of one permission flag; nothing here prompts the user.
  t.add({"request_screen_recording", Mode::Sync,
         [](Invocation& inv) -> json { return screen(inv).permissions().screen_recording; }});
  // The window is the one whose label the invocation carries, so the call needs no argument.
  t.add({"get_tarvolen_window_id", Mode::Sync,
         [](Invocation& inv) -> json { return border(inv).window_id(inv.window_label); }});
  t.add({"get_overlay_window_id", Mode::Sync, [](Invocation& inv) -> json {
           auto id = border(inv).overlay_window_id();
           // Having neither a stop button nor an overlay is an ordinary answer, null, not an
           // error.
           return id ? json(*id) : json(nullptr);
         }});
  // Failures of the border windows already carry the command's error text, so they are passed on
  // without a prefix.
  t.add({"show_screen_border", Mode::Sync, [](Invocation& inv) -> json {
           border(inv).show();
           return nullptr;
         }});
  t.add({"hide_screen_border", Mode::Sync, [](Invocation& inv) -> json {
           border(inv).hide();
           return nullptr;
         }});
}

}  // namespace tarvolen

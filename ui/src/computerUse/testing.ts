// Test support: the fake platform answering the screen, input and window
// commands the way the native side does, with the front application, the
// permissions, the shown windows and the capture's size set by the test.

import { createFakePlatform, type FakePlatform } from "../platform/fake";
import type { ScreenshotResult } from "./computerTool";

export interface FakeScreen {
  fake: FakePlatform;
  /** The front window as `get_active_window` answers it; null makes the query fail. */
  front: { app_name: string; window_title: string; bundle_id: string | null } | null;
  permissions: { screen_recording: boolean; accessibility: boolean };
  /** What `request_screen_recording` answers. */
  grantsScreenRecording: boolean;
  /** The stop button's window id while the border is shown, else null. */
  overlayId: number | null;
  /** The main window's id; null makes `get_tarvolen_window_id` fail. */
  mainId: number | null;
  /** The next captures' answer; a text makes them fail with it. */
  capture: ScreenshotResult | string;
  /** The commands of the screen, input and windows, in order, with their arguments. */
  readonly log: { cmd: string; args: Record<string, unknown> | undefined }[];
  commands(): string[];
  uninstall(): void;
}

export const SHOT: ScreenshotResult = { base64: "iVBORw0KGgo=", width: 1280, height: 800, scale_factor: 2.25 };

const INPUT_ANSWERS: Record<string, (a: Record<string, unknown>) => string> = {
  mouse_click: (a) => `Clicked ${a.button ?? "left"} at (${a.x}, ${a.y})`,
  mouse_move: (a) => `Moved mouse to (${a.x}, ${a.y})`,
  mouse_scroll: (a) => `Scrolled ${a.direction} ${a.amount ?? 3} ticks at (${a.x}, ${a.y})`,
  mouse_drag: (a) => `Dragged from (${a.startX}, ${a.startY}) to (${a.endX}, ${a.endY})`,
  keyboard_type: (a) => `Typed ${[...String(a.text)].length} characters`,
  keyboard_press: (a) => `Pressed ${((a.modifiers as string[] | undefined) ?? []).map((m) => `${m}+`).join("")}${a.key}`,
};

export function installScreen(): FakeScreen {
  const fake = createFakePlatform();
  const log: FakeScreen["log"] = [];
  const screen: FakeScreen = {
    fake,
    front: { app_name: "Firefox", window_title: "Start", bundle_id: "firefox" },
    permissions: { screen_recording: true, accessibility: true },
    grantsScreenRecording: false,
    overlayId: null,
    mainId: 0x3a00003,
    capture: SHOT,
    log,
    commands: () => log.map((entry) => entry.cmd),
    uninstall: () => fake.uninstall(),
  };
  const record = (cmd: string, answer: (args: Record<string, unknown>) => unknown) =>
    fake.handle(cmd, (args) => {
      log.push({ cmd, args });
      return answer(args ?? {});
    });

  // Whole numbers where the native side takes them: null or text is refused as the dispatcher does.
  const whole = (cmd: string, args: Record<string, unknown>, names: string[]) => {
    for (const name of names) {
      if (!Number.isInteger(args[name])) throw `invalid args \`${name}\` for command \`${cmd}\`: invalid type: ${String(args[name])}`;
    }
  };
  for (const [cmd, answer] of Object.entries(INPUT_ANSWERS)) {
    record(cmd, (args) => {
      if (cmd === "mouse_drag") whole(cmd, args, ["startX", "startY", "endX", "endY"]);
      else if (cmd.startsWith("mouse_")) whole(cmd, args, ["x", "y"]);
      return answer(args);
    });
  }
  const capture = () => {
    if (typeof screen.capture === "string") throw screen.capture;
    return screen.capture;
  };
  record("capture_screen", capture);
  record("capture_screen_excluding", capture);
  record("check_macos_permissions", () => screen.permissions);
  record("request_screen_recording", () => screen.grantsScreenRecording);
  record("get_active_window", () => {
    if (!screen.front) throw "Failed to run osascript: cannot open display";
    return screen.front;
  });
  record("get_overlay_window_id", () => screen.overlayId);
  record("get_tarvolen_window_id", () => {
    if (screen.mainId === null) throw "Failed to get NSWindow: no window";
    return screen.mainId;
  });
  for (const cmd of ["window_hide", "window_show", "show_screen_border", "hide_screen_border", "activate_app"]) record(cmd, () => null);
  fake.install();
  return screen;
}

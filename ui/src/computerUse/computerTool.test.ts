import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cancelCommandConfirms, getPendingCommandConfirm, registerLoopContext, resolveCommandConfirm, unregisterLoopContext } from "../agent/tools";
import type { ToolResultBlock } from "../conversations/records";
import { useSettingsStore } from "../settings";
import { useWorkspaceStore } from "../skills/workspaceStore";
import { computerTool, resetComputerTool, setDeferAutoScreenshot, setWindowHiddenByBatch } from "./computerTool";
import { incrementComputerUseStep, resetComputerUseStatus, setComputerUseActive } from "./computerUseStatus";
import { NOT_ENABLED_TEXT, resetComputerUseConsent } from "./consent";
import { installScreen, SHOT, type FakeScreen } from "./testing";

let screen: FakeScreen;

/** Runs one call with the clock driven to its end; answers the result or the thrown value as `{ error }`. */
async function run(input: Record<string, unknown>, context = { conversationId: "c1", loopId: "loop-1" }) {
  const settled = computerTool.execute(input, context).then(
    (value) => ({ value }),
    (error: unknown) => ({ error }),
  );
  await vi.runAllTimersAsync();
  const outcome = await settled;
  if ("error" in outcome) return { error: outcome.error };
  return outcome.value;
}

const texts = (result: unknown) => (result as ToolResultBlock[]).map((b) => (b.type === "text" ? b.text : `[image ${b.source.data}]`));
const argsOf = (cmd: string) => screen.log.filter((e) => e.cmd === cmd).map((e) => e.args);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2025-03-04T05:06:07.890Z"));
  screen = installScreen();
  screen.fake.files.mkdir("/home/tester/Desktop");
  useSettingsStore.setState({ computerUseEnabled: true });
  useWorkspaceStore.setState({ currentPath: null });
});

afterEach(() => {
  resetComputerTool();
  resetComputerUseStatus();
  resetComputerUseConsent();
  screen.uninstall();
  vi.useRealTimers();
});

describe("coordinates", () => {
  it("maps each point by the last screenshot's factor, a crop included, and never resets it", async () => {
    await run({ action: "screenshot" });
    await run({ action: "click", x: 640, y: 400 });
    expect(argsOf("mouse_click")[0]).toEqual({ x: 1440, y: 900 });

    // halves go toward positive infinity
    screen.capture = { ...SHOT, scale_factor: 1.5 };
    await run({ action: "screenshot" });
    await run({ action: "move", x: 1, y: -1 });
    expect(argsOf("mouse_move")[0]).toEqual({ x: 2, y: -1 });

    // A crop is given in the current factor; the cropped picture's own factor holds from then on.
    screen.capture = { ...SHOT, width: 600, height: 450, scale_factor: 1 };
    screen.log.length = 0;
    await run({ action: "screenshot", x: 100, y: 10, width: 400, height: 300 });
    expect(argsOf("capture_screen_excluding")[0]).toEqual({
      excludeWindowId: 0x3a00003,
      x: 150,
      y: 15,
      width: 600,
      height: 450,
      maxWidth: 1280,
    });
    await run({ action: "drag", startX: 1, startY: 2, endX: 3, endY: 4 });
    expect(argsOf("mouse_drag")[0]).toEqual({ startX: 1, startY: 2, endX: 3, endY: 4 });
  });

  it("sends a missing coordinate as null: the refusal becomes the error, and the hidden window comes back", async () => {
    const result = await run({ action: "click", y: 5 });
    expect(result).toEqual({ error: "invalid args `x` for command `mouse_click`: invalid type: null" });
    expect(screen.commands()).toEqual(["check_macos_permissions", "get_active_window", "window_hide", "mouse_click", "window_show"]);
  });
});

describe("screenshots", () => {
  it("captures below the stop button while it is shown, saves the picture in the workspace and answers with it", async () => {
    screen.overlayId = 77;
    useWorkspaceStore.setState({ currentPath: "/home/tester/project" });
    screen.fake.files.mkdir("/home/tester/project");
    const result = await run({ action: "screenshot" });
    const file = "/home/tester/project/screenshot-2025-03-04T05-06-07.png";
    expect(texts(result)).toEqual([
      `Screenshot: 1280x800 (scale: 2.25x)\nScreenshot saved to: ${file}\nThe screenshot image is attached. Examine it carefully to identify UI elements and their coordinates. Do NOT use screencapture command to take another screenshot.`,
      `[image ${SHOT.base64}]`,
    ]);
    expect(argsOf("capture_screen_excluding")[0]).toMatchObject({ excludeWindowId: 77 });
    expect(screen.fake.files.readBytes(file)).toEqual(new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
    // a screenshot does not hide the window, whatever is in front
    screen.front = { app_name: "XTerm", window_title: "sh", bundle_id: "XTerm" };
    expect(texts(await run({ action: "screenshot" }))[0]).toMatch(/^Screenshot: 1280x800/);
    expect(screen.commands()).not.toContain("window_hide");
  });

  it("leaves the saved line out when the picture cannot be written (the Desktop is missing)", async () => {
    screen.fake.files.remove("/home/tester/Desktop");
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const [text] = texts(await run({ action: "screenshot" }));
    expect(text).not.toContain("saved to");
    expect(console.warn).toHaveBeenCalledWith("[ComputerUse]", "Failed to save screenshot file:", expect.stringContaining("Desktop"));
  });

  it("falls back to the main window (asked once), and without any window hides itself around a whole capture", async () => {
    await run({ action: "screenshot" });
    await run({ action: "screenshot" });
    expect(argsOf("get_tarvolen_window_id")).toHaveLength(1);
    expect(argsOf("capture_screen_excluding").map((a) => a?.excludeWindowId)).toEqual([0x3a00003, 0x3a00003]);

    resetComputerTool();
    screen.mainId = null;
    screen.log.length = 0;
    await run({ action: "screenshot" });
    expect(screen.commands()).toEqual([
      "check_macos_permissions",
      "get_overlay_window_id",
      "get_tarvolen_window_id",
      "window_hide",
      "capture_screen",
      "window_show",
    ]);
  });

  it("propagates a failed capture, and shows the window again", async () => {
    screen.mainId = null;
    screen.capture = "Screenshot failed: the connection to the X server was lost";
    expect(await run({ action: "screenshot" })).toEqual({ error: "Screenshot failed: the connection to the X server was lost" });
    expect(screen.commands().at(-1)).toBe("window_show");
  });
});

describe("actions with their automatic screenshot", () => {
  it("hides the window for a click, answers with the click and a fresh picture, then shows the window", async () => {
    const result = await run({ action: "click", x: 10, y: 20, button: "right" });
    expect(texts(result)).toEqual([
      "Clicked right at (10, 20)",
      "Auto-screenshot after action: 1280x800 (scale: 2.25x)\nExamine the screenshot to verify the action result and determine next steps.",
      `[image ${SHOT.base64}]`,
    ]);
    expect(screen.commands()).toEqual([
      "check_macos_permissions",
      "get_active_window",
      "window_hide",
      "mouse_click",
      "get_overlay_window_id",
      "get_tarvolen_window_id",
      "capture_screen_excluding",
      "window_show",
    ]);
  });

  it("inside a batch: no hiding of its own, the whole screen captured, and none when another computer call follows", async () => {
    screen.overlayId = 77;
    setWindowHiddenByBatch(true);
    setDeferAutoScreenshot(true);
    expect(await run({ action: "key", key: "Return" })).toBe("Pressed Return");
    setDeferAutoScreenshot(false);
    const result = await run({ action: "scroll", x: 4, y: 4, direction: "down", amount: 0 });
    expect(texts(result)[0]).toBe("Scrolled down 3 ticks at (4, 4)");
    expect(argsOf("mouse_scroll")[0]).toEqual({ x: 4, y: 4, direction: "down" });
    expect(argsOf("capture_screen")).toEqual([{ x: null, y: null, width: null, height: null, maxWidth: 1280 }]);
    expect(screen.commands()).not.toContain("window_hide");
    expect(screen.commands()).not.toContain("capture_screen_excluding");
  });

  it("a move answers without a picture; a failed picture still comes after the action's answer", async () => {
    expect(await run({ action: "move", x: 1, y: 1 })).toBe("Moved mouse to (1, 1)");
    screen.capture = "Screenshot failed: gone";
    expect(texts(await run({ action: "click", x: 1, y: 1 }))).toEqual(["Clicked left at (1, 1)", "Auto-screenshot failed: Screenshot failed: gone"]);
  });

  it("an unknown action is still checked against the front application, but hides nothing", async () => {
    expect(await run({ action: "hover", x: 1 })).toBe(
      "Unknown action: hover. Valid actions: screenshot, click, move, scroll, drag, type, key, wait",
    );
    expect(screen.commands()).toEqual(["check_macos_permissions", "get_active_window"]);
  });
});

describe("typing", () => {
  it("types plain ASCII with its line breaks through the keyboard", async () => {
    const result = await run({ action: "type", text: "ls -la\n\tdone" });
    expect(texts(result)[0]).toBe("Typed 12 characters");
    expect(argsOf("keyboard_type")).toEqual([{ text: "ls -la\n\tdone" }]);
  });

  it.each([
    ["Chinese", "你好，世界", 5],
    ["an emoji (two UTF-16 units)", "ok 👍", 5],
    ["an accented letter", "café", 4],
  ])("pastes %s with Ctrl+V and gives the clipboard back", async (_name, text, length) => {
    screen.fake.desktop.clipboardText = "the user's own copy";
    const writes: string[] = [];
    const write = screen.fake.api.core.invoke;
    screen.fake.api.core.invoke = (cmd, args) => {
      if (cmd === "plugin:clipboard-manager|write_text") writes.push(String(args?.text));
      return write(cmd, args);
    };
    const result = await run({ action: "type", text });
    expect(texts(result)[0]).toBe(`Typed (via paste): ${text} (${length} characters)`);
    expect(argsOf("keyboard_press")).toEqual([{ key: "v", modifiers: ["ctrl"] }]);
    expect(writes).toEqual([text, "the user's own copy"]);
    expect(screen.fake.desktop.clipboardText).toBe("the user's own copy");
    expect(argsOf("keyboard_type")).toEqual([]);
  });
});

describe("refusals", () => {
  it.each([
    ["XTerm", "xterm"],
    ["org.gnome.Terminal", "Terminal"],
    ["com.apple.Terminal", "Terminal"],
    ["org.gnome.seahorse.Application", "Passwords and Keys"],
  ])("will not act while %s is in front", async (bundle, name) => {
    screen.front = { app_name: name, window_title: "", bundle_id: bundle };
    const result = await run({ action: "click", x: 1, y: 1 });
    expect(result).toBe(`Error: 安全限制：不允许操控「${name}」。该应用属于敏感类型（安全/终端/通讯），请使用其他方式完成操作。`);
    expect(screen.commands()).not.toContain("mouse_click");
    expect(screen.commands()).not.toContain("window_hide");
  });

  it.each([
    ["q", ["Cmd", "shift"], "meta+shift+q"],
    ["tab", ["cmd"], "meta+tab"],
    ["Escape", ["option", "command"], "alt+meta+escape"],
    ["esc", ["alt", "super"], "alt+meta+escape"],
    ["q", ["cmd", "meta"], "meta+q"],
    ["Delete", ["ctrl", "alt"], "alt+ctrl+delete"],
    ["BackSpace", ["Control", "Alt"], "alt+ctrl+backspace"],
    ["F4", ["alt"], "alt+f4"],
    ["l", ["super"], "meta+l"],
    ["F2", ["ctrl", "alt"], "alt+ctrl+f2"],
    ["F12", ["alt", "ctrl"], "alt+ctrl+f12"],
  ])("refuses %s with %j as %s", async (key, modifiers, combo) => {
    const result = await run({ action: "key", key, modifiers });
    expect(result).toBe(
      `Error: 安全限制：按键组合「${combo}」被拦截。该组合可能导致系统操作（退出应用/锁屏/注销等），不允许通过 Computer Use 执行。`,
    );
    expect(argsOf("keyboard_press")).toEqual([]);
  });

  it.each([
    ["tab", ["ctrl"]],
    ["l", ["ctrl"]],
    ["F4", ["ctrl"]],
    ["c", ["ctrl", "shift"]],
  ])("presses %s with %j", async (key, modifiers) => {
    setDeferAutoScreenshot(true);
    expect(await run({ action: "key", key, modifiers })).toBe(`Pressed ${modifiers.join("+")}+${key}`);
  });
});

describe("permissions, limits and the setting", () => {
  it.each([
    { action: "screenshot", screen_recording: false, accessibility: true, expected: /^Error: 无法连接到屏幕/ },
    { action: "click", screen_recording: false, accessibility: true, expected: /^Error: 无法连接到屏幕/ },
    { action: "click", screen_recording: true, accessibility: false, expected: /^Error: X11 显示服务没有 XTEST 扩展/ },
    { action: "screenshot", screen_recording: true, accessibility: false, expected: /^Screenshot: / },
  ])("$action with screen $screen_recording and input $accessibility", async ({ action, screen_recording, accessibility, expected }) => {
    screen.permissions = { screen_recording, accessibility };
    const result = await run({ action, x: 1, y: 1 });
    expect(typeof result === "string" ? result : texts(result)[0]).toMatch(expected);
    // no system settings page is opened on Linux
    expect(screen.fake.callsTo("run_shell_command")).toEqual([]);
  });

  it("waits 100 to 10,000 ms, 1,000 when not told, before any permission check", async () => {
    screen.permissions = { screen_recording: false, accessibility: false };
    expect(await run({ action: "wait", duration: 50 })).toBe("Waited 100ms");
    expect(await run({ action: "wait", duration: 60000 })).toBe("Waited 10000ms");
    expect(await run({ action: "wait" })).toBe("Waited 1000ms");
    expect(screen.commands()).toEqual([]);
  });

  it("answers the session's limit instead of acting", async () => {
    setComputerUseActive(true, "c1");
    for (let i = 0; i < 30; i++) incrementComputerUseStep("click");
    expect(await run({ action: "click", x: 1, y: 1 })).toBe("Computer Use 操作已达上限（30 步）。请向用户汇报当前进度和结果，询问是否继续。");
    expect(screen.commands()).toEqual([]);
  });

  it("while switched off asks the user once per conversation; only a yes turns the setting on", async () => {
    useSettingsStore.setState({ computerUseEnabled: false });
    const first = run({ action: "screenshot" });
    await vi.waitFor(() => expect(getPendingCommandConfirm()).not.toBeNull());
    expect(getPendingCommandConfirm()!.info).toMatchObject({ level: "warn", command: "Turn on Computer Use: screenshots, mouse and keyboard" });
    resolveCommandConfirm(false);
    expect(await first).toBe(NOT_ENABLED_TEXT);
    expect(await run({ action: "screenshot" })).toBe(NOT_ENABLED_TEXT);
    expect(useSettingsStore.getState().computerUseEnabled).toBe(false);
    expect(screen.commands()).toEqual([]);

    const other = run({ action: "screenshot" }, { conversationId: "c2", loopId: "loop-2" });
    await vi.waitFor(() => expect(getPendingCommandConfirm()).not.toBeNull());
    resolveCommandConfirm(true);
    expect(texts(await other)[0]).toMatch(/^Screenshot: /);
    expect(useSettingsStore.getState().computerUseEnabled).toBe(true);
  });

  it("a question closed by stopping the run is no answer: the next run asks again", async () => {
    useSettingsStore.setState({ computerUseEnabled: false });
    const stop = new AbortController();
    registerLoopContext("loop-1", { loopId: "loop-1", conversationId: "c1", signal: stop.signal });
    const stopped = run({ action: "screenshot" });
    await vi.waitFor(() => expect(getPendingCommandConfirm()).not.toBeNull());
    stop.abort();
    unregisterLoopContext("loop-1");
    cancelCommandConfirms();
    expect(await stopped).toBe(NOT_ENABLED_TEXT);

    const again = run({ action: "screenshot" }, { conversationId: "c1", loopId: "loop-2" });
    await vi.waitFor(() => expect(getPendingCommandConfirm()).not.toBeNull());
    resolveCommandConfirm(true);
    expect(texts(await again)[0]).toMatch(/^Screenshot: /);
  });
});

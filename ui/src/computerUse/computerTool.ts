// The `computer` tool: the model sees the screen in screenshots at most 1,280
// pixels wide and acts on it with the mouse and the keyboard. Coordinates it
// gives are in the pixels of the last screenshot and are scaled back to the
// screen by that screenshot's factor. Every action first passes the session
// limits, the display permissions and the refusal lists; actions that change
// the screen answer with a fresh screenshot so the model can check the result.

import { base64ToBytes, clipboard, errorText, fs, invoke, os, path } from "../platform";
import { createLogger } from "../base/logger";
import { joinPath } from "../base/pathUtils";
import type { ImageBlock, TextBlock, ToolResultBlock } from "../conversations/records";
import { useWorkspaceStore } from "../skills/workspaceStore";
import type { ToolContext, ToolDefinition, ToolInput, ToolResult } from "../agent/tools";
import { checkCUSessionLimits } from "./computerUseStatus";
import { confirmComputerUse, NOT_ENABLED_TEXT } from "./consent";
import { normalizeKeyCombo, REFUSED_APPS, REFUSED_KEY_COMBOS, refusedAppText, refusedKeyText } from "./safety";

const log = createLogger("ComputerUse");

export const MAX_SCREENSHOT_WIDTH = 1280;
const AUTO_SCREENSHOT_PAUSE_MS = 800;
const HIDE_PAUSE_MS = 100;
const HIDE_FOR_CAPTURE_PAUSE_MS = 300;
const PASTE_SETTLE_MS = 50;
const PASTE_DONE_MS = 150;

const VALID_ACTIONS = "screenshot, click, move, scroll, drag, type, key, wait";
/** Actions that hide the main window while they run (unless the batch has hidden it). */
const HIDING_ACTIONS: ReadonlySet<string> = new Set(["click", "move", "scroll", "drag", "type", "key"]);
/** Actions followed by an automatic screenshot. */
const CHANGING_ACTIONS: ReadonlySet<string> = new Set(["click", "type", "key", "scroll", "drag"]);

export interface ScreenshotResult {
  base64: string;
  width: number;
  height: number;
  scale_factor: number;
}

interface PermissionStatus {
  screen_recording: boolean;
  accessibility: boolean;
}

interface ActiveWindowInfo {
  app_name?: string | null;
  window_title?: string | null;
  bundle_id?: string | null;
}

// --- module state (one per page; nothing persists) ---------------------------

let screenshotScale = 1;
let mainWindowId: number | null = null;
let windowHiddenByBatch = false;
let deferAutoScreenshot = false;

/** Set by the engine for the whole of a batch that holds a computer call: the batch has hidden the window itself. */
export function setWindowHiddenByBatch(hidden: boolean): void {
  windowHiddenByBatch = hidden;
}

/** Set by the engine for a computer call that another computer call of the batch follows: no automatic screenshot. */
export function setDeferAutoScreenshot(defer: boolean): void {
  deferAutoScreenshot = defer;
}

/** The factor the next coordinates are scaled by (the last screenshot's). */
export function getScreenshotScale(): number {
  return screenshotScale;
}

/** Back to a fresh page's state (tests). */
export function resetComputerTool(): void {
  screenshotScale = 1;
  mainWindowId = null;
  windowHiddenByBatch = false;
  deferAutoScreenshot = false;
}

// --- texts ---------------------------------------------------------------------

const isMacOS = () => os.platform() === "macos";

const SCREEN_RECORDING_TEXT_MACOS = [
  "Error: 没有录屏权限。请在弹出的系统对话框中点击「打开系统设置」，授权塔沃AI后重启。",
  "",
  'No Screen Recording permission. Please click "Open System Settings" in the dialog, grant Tarvolen AI access, then restart Tarvolen AI.',
].join("\n");

const ACCESSIBILITY_TEXT_MACOS = [
  "Error: 没有辅助功能权限。已自动打开系统设置，请在「辅助功能」中授权塔沃AI，然后重启塔沃AI。",
  "",
  "No Accessibility permission. System Settings has been opened — please grant Tarvolen AI access in Accessibility, then restart Tarvolen AI.",
].join("\n");

// On X11 nothing is granted: the screen is there when the display can be
// reached, and input can be simulated when the server has XTEST.
const SCREEN_RECORDING_TEXT_LINUX = [
  "Error: 无法连接到屏幕（X11 显示服务）。请确认塔沃AI运行在 X11 桌面（或 XWayland）中且 DISPLAY 设置正确，然后重启塔沃AI。",
  "",
  "Cannot reach the screen (the X11 display). Make sure Tarvolen AI runs in an X11 session (or under XWayland) with DISPLAY set, then restart Tarvolen AI.",
].join("\n");

const ACCESSIBILITY_TEXT_LINUX = [
  "Error: X11 显示服务没有 XTEST 扩展，无法模拟鼠标和键盘。请在启用 XTEST 的 X 服务器上运行塔沃AI，然后重启塔沃AI。",
  "",
  "The X11 display has no XTEST extension, so the mouse and keyboard cannot be simulated. Run Tarvolen AI on an X server with XTEST enabled, then restart Tarvolen AI.",
].join("\n");

export const screenRecordingText = () => (isMacOS() ? SCREEN_RECORDING_TEXT_MACOS : SCREEN_RECORDING_TEXT_LINUX);
export const accessibilityText = () => (isMacOS() ? ACCESSIBILITY_TEXT_MACOS : ACCESSIBILITY_TEXT_LINUX);

const DESCRIPTION = `操控电脑屏幕：截图、鼠标和键盘操作。仅在必须看屏幕画面或操作 GUI 界面时才用，能用其他工具完成的不要用此工具。

操作类型（action）：
- screenshot：截屏（塔沃AI窗口不会出现在截图中）。可选 x, y, width, height 裁剪区域。
- click：点击坐标。参数：x, y, button（left/right/middle/double，默认 left）。
- move：移动鼠标。参数：x, y。
- scroll：滚动。参数：x, y, direction（up/down/left/right）, amount（默认 3）。
- drag：拖拽。参数：startX, startY, endX, endY。
- type：输入文本（中文自动使用剪贴板粘贴）。参数：text。
- key：按键组合。参数：key（如 Return, Tab, a）, modifiers（如 ["ctrl","shift"]）。
- wait：等待指定毫秒数。参数：duration（默认 1000，最大 10000）。

所有坐标使用截图像素坐标系（最大宽度 ${MAX_SCREENSHOT_WIDTH}px），自动映射回真实屏幕坐标。操作后自动截图返回以验证结果。`;

// --- helpers ---------------------------------------------------------------------

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

async function quietly(call: () => Promise<unknown>): Promise<void> {
  try {
    await call();
  } catch {
    // the action goes on without it
  }
}

/** A screenshot-space coordinate on the screen; null when it is not a number. */
function mapCoordinate(value: unknown): number | null {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  // Math.round takes halves toward positive infinity.
  return Number.isFinite(n) ? Math.round(n * screenshotScale) : null;
}

const textBlock = (text: string): TextBlock => ({ type: "text", text });

function imageBlock(base64: string, filePath?: string): ImageBlock {
  return { type: "image", source: { type: "base64", media_type: "image/png", data: base64 }, ...(filePath && { filePath }) };
}

/** Characters the key synthesiser types one by one; anything else is pasted. */
const TYPABLE = /^[\x20-\x7e\t\n\r]*$/;

async function mainWindow(): Promise<number | null> {
  if (mainWindowId !== null) return mainWindowId;
  try {
    const id = await invoke<number>("get_tarvolen_window_id");
    if (typeof id === "number") mainWindowId = id;
  } catch {
    // tried again next time
  }
  return mainWindowId;
}

/** The stop button (or the border) while they are shown, else the main window, else none. */
async function windowToExclude(): Promise<number | null> {
  try {
    const id = await invoke<number | null>("get_overlay_window_id");
    if (typeof id === "number") return id;
  } catch {
    // fall back to the main window
  }
  return mainWindow();
}

function screenshotFileName(now = new Date()): string {
  return `screenshot-${now.toISOString().replace(/[:.]/g, "-").slice(0, 19)}.png`;
}

/** Saves the PNG in the workspace (else on the Desktop); answers its path, or null when it could not be saved. */
async function saveScreenshot(base64: string): Promise<string | null> {
  try {
    const folder = useWorkspaceStore.getState().currentPath || (await path.desktopDir());
    const file = joinPath(folder, screenshotFileName());
    await fs.writeFile(file, base64ToBytes(base64));
    return file;
  } catch (error) {
    log.warn("Failed to save screenshot file:", errorText(error));
    return null;
  }
}

async function screenshotAction(input: ToolInput): Promise<ToolResultBlock[]> {
  const region = {
    x: mapCoordinate(input.x),
    y: mapCoordinate(input.y),
    width: mapCoordinate(input.width),
    height: mapCoordinate(input.height),
    maxWidth: MAX_SCREENSHOT_WIDTH,
  };
  const exclude = await windowToExclude();
  let shot: ScreenshotResult;
  if (exclude !== null) {
    shot = await invoke<ScreenshotResult>("capture_screen_excluding", { excludeWindowId: exclude, ...region });
  } else {
    await quietly(() => invoke("window_hide"));
    await sleep(HIDE_FOR_CAPTURE_PAUSE_MS);
    try {
      shot = await invoke<ScreenshotResult>("capture_screen", region);
    } finally {
      await quietly(() => invoke("window_show"));
    }
  }
  screenshotScale = shot.scale_factor;
  const saved = await saveScreenshot(shot.base64);
  const lines = [`Screenshot: ${shot.width}x${shot.height} (scale: ${shot.scale_factor.toFixed(2)}x)`];
  if (saved) lines.push(`Screenshot saved to: ${saved}`);
  lines.push(
    "The screenshot image is attached. Examine it carefully to identify UI elements and their coordinates. Do NOT use screencapture command to take another screenshot.",
  );
  return [textBlock(lines.join("\n")), imageBlock(shot.base64, saved ?? undefined)];
}

async function autoScreenshot(): Promise<ToolResultBlock[]> {
  try {
    await sleep(AUTO_SCREENSHOT_PAUSE_MS);
    const exclude = await windowToExclude();
    const whole = { x: null, y: null, width: null, height: null, maxWidth: MAX_SCREENSHOT_WIDTH };
    const shot =
      exclude !== null && !windowHiddenByBatch
        ? await invoke<ScreenshotResult>("capture_screen_excluding", { excludeWindowId: exclude, ...whole })
        : await invoke<ScreenshotResult>("capture_screen", whole);
    screenshotScale = shot.scale_factor;
    return [
      textBlock(
        `Auto-screenshot after action: ${shot.width}x${shot.height} (scale: ${shot.scale_factor.toFixed(2)}x)\nExamine the screenshot to verify the action result and determine next steps.`,
      ),
      imageBlock(shot.base64),
    ];
  } catch (error) {
    return [textBlock(`Auto-screenshot failed: ${errorText(error)}`)];
  }
}

/** Pastes through the clipboard, putting back what it held before. */
async function pasteText(text: string): Promise<string> {
  let previous: string | null = null;
  try {
    previous = await clipboard.readText();
  } catch {
    previous = null;
  }
  await clipboard.writeText(text);
  await sleep(PASTE_SETTLE_MS);
  try {
    await invoke("keyboard_press", { key: "v", modifiers: [isMacOS() ? "meta" : "ctrl"] });
    await sleep(PASTE_DONE_MS);
  } finally {
    if (previous !== null) {
      const restore = previous;
      await quietly(() => clipboard.writeText(restore));
    }
  }
  return `Typed (via paste): ${text} (${text.length} characters)`;
}

/** Opens the privacy pane where macOS grants Accessibility; other systems have none. */
async function openAccessibilitySettings(): Promise<void> {
  if (!isMacOS()) return;
  const open = (url: string) => invoke("run_shell_command", { command: `open "${url}"`, cwd: null, timeout: 5 });
  try {
    await open("x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_Accessibility");
  } catch {
    await quietly(() => open("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"));
  }
}

/** The permission texts, or null when the action may go on (a failing check lets it go on). */
async function permissionRefusal(action: string): Promise<string | null> {
  let status: PermissionStatus;
  try {
    status = await invoke<PermissionStatus>("check_macos_permissions");
  } catch {
    return null;
  }
  if (!status.screen_recording) {
    try {
      if ((await invoke<boolean>("request_screen_recording")) === false) return screenRecordingText();
    } catch {
      // go on
    }
  }
  if (action !== "screenshot" && !status.accessibility) {
    await openAccessibilitySettings();
    return accessibilityText();
  }
  return null;
}

function modifiersOf(input: ToolInput): string[] {
  return Array.isArray(input.modifiers) ? input.modifiers.map(String) : [];
}

/** The refusal text for this action, or null. */
async function safetyRefusal(action: string, input: ToolInput): Promise<string | null> {
  try {
    const front = await invoke<ActiveWindowInfo | null>("get_active_window");
    const bundle = front?.bundle_id;
    if (typeof bundle === "string" && REFUSED_APPS.has(bundle)) return `Error: ${refusedAppText(front?.app_name ?? bundle)}`;
  } catch {
    // without the front window the check is skipped
  }
  if (action === "key") {
    const combo = normalizeKeyCombo(String(input.key ?? ""), modifiersOf(input));
    if (REFUSED_KEY_COMBOS.has(combo)) return `Error: ${refusedKeyText(combo)}`;
  }
  return null;
}

/** Carries out one action; answers its text, or the screenshot's blocks. */
async function perform(action: string, input: ToolInput): Promise<string | ToolResultBlock[]> {
  switch (action) {
    case "screenshot":
      return screenshotAction(input);
    case "click":
      return invoke<string>("mouse_click", {
        x: mapCoordinate(input.x),
        y: mapCoordinate(input.y),
        ...(typeof input.button === "string" && input.button !== "" && { button: input.button }),
      });
    case "move":
      return invoke<string>("mouse_move", { x: mapCoordinate(input.x), y: mapCoordinate(input.y) });
    case "scroll":
      return invoke<string>("mouse_scroll", {
        x: mapCoordinate(input.x),
        y: mapCoordinate(input.y),
        direction: input.direction,
        ...(input.amount !== undefined && input.amount !== null && input.amount !== 0 && { amount: input.amount }),
      });
    case "drag":
      return invoke<string>("mouse_drag", {
        startX: mapCoordinate(input.startX),
        startY: mapCoordinate(input.startY),
        endX: mapCoordinate(input.endX),
        endY: mapCoordinate(input.endY),
      });
    case "type": {
      const text = typeof input.text === "string" ? input.text : String(input.text ?? "");
      if (!TYPABLE.test(text)) return pasteText(text);
      return invoke<string>("keyboard_type", { text });
    }
    case "key":
      return invoke<string>("keyboard_press", {
        key: input.key,
        ...(input.modifiers !== undefined && input.modifiers !== null && { modifiers: input.modifiers }),
      });
    default:
      return `Unknown action: ${action}. Valid actions: ${VALID_ACTIONS}`;
  }
}

async function execute(input: ToolInput, context?: ToolContext): Promise<ToolResult> {
  if (!(await confirmComputerUse(context?.conversationId, context?.loopId))) return NOT_ENABLED_TEXT;

  const limit = checkCUSessionLimits();
  if (limit !== null) return limit;

  const action = typeof input.action === "string" ? input.action : String(input.action);
  if (action === "wait") {
    const asked = typeof input.duration === "number" && Number.isFinite(input.duration) && input.duration !== 0 ? input.duration : 1000;
    const duration = Math.min(10_000, Math.max(100, asked));
    await sleep(duration);
    return `Waited ${duration}ms`;
  }

  const denied = await permissionRefusal(action);
  if (denied !== null) return denied;

  if (action !== "screenshot") {
    const refused = await safetyRefusal(action, input);
    if (refused !== null) return refused;
  }

  const hideForAction = !windowHiddenByBatch && HIDING_ACTIONS.has(action);
  if (hideForAction) {
    await quietly(() => invoke("window_hide"));
    await sleep(HIDE_PAUSE_MS);
  }
  try {
    const answer = await perform(action, input);
    if (typeof answer !== "string") return answer;
    if (!CHANGING_ACTIONS.has(action) || deferAutoScreenshot) return answer;
    return [textBlock(answer), ...(await autoScreenshot())];
  } finally {
    if (hideForAction) await quietly(() => invoke("window_show"));
  }
}

const num = (description: string) => ({ type: "number", description });

export const computerTool: ToolDefinition = {
  name: "computer",
  description: DESCRIPTION,
  inputSchema: {
    type: "object",
    properties: {
      action: { type: "string", description: `Action to perform: ${VALID_ACTIONS}` },
      x: num("X coordinate (screenshot space)"),
      y: num("Y coordinate (screenshot space)"),
      button: { type: "string", description: "Mouse button: left, right, middle, double (default: left)" },
      direction: { type: "string", description: "Scroll direction: up, down, left, right" },
      amount: num("Scroll ticks (default 3)"),
      startX: num("Drag start X"),
      startY: num("Drag start Y"),
      endX: num("Drag end X"),
      endY: num("Drag end Y"),
      width: num("Crop width (screenshot only)"),
      height: num("Crop height (screenshot only)"),
      text: { type: "string", description: "Text to type" },
      key: { type: "string", description: "Key name (Return, Tab, Escape, Space, ArrowUp, a, etc.)" },
      modifiers: { type: "array", items: { type: "string" }, description: "Modifier keys: ctrl, shift, alt, meta" },
      duration: num("Wait duration in ms (default 1000, max 10000)"),
      show_user: {
        type: "boolean",
        description:
          "Whether to display the screenshot to the user in chat. Set true when user asks to see the screen. Default: true for screenshot action, false for other actions.",
      },
    },
    required: ["action"],
  },
  isConcurrencySafe: false,
  execute,
};

import type { UnlistenFn } from "./bridge";
import { invoke } from "./core";
import { listen } from "./event";

export interface PhysicalSize {
  width: number;
  height: number;
}

export interface PhysicalPosition {
  x: number;
  y: number;
}

/** A display; sizes and positions in physical pixels. */
export interface Monitor {
  name: string | null;
  size: PhysicalSize;
  position: PhysicalPosition;
  workArea: { position: PhysicalPosition; size: PhysicalSize };
  scaleFactor: number;
}

export type Theme = "light" | "dark";

/** The native event sent to a window when it gains or loses the focus. */
export const FOCUS_EVENT = "window:focus-changed";

// Each command acts on the calling window, or on the one with `label`.
const call = <T>(cmd: string, label?: string, args: Record<string, unknown> = {}): Promise<T> =>
  invoke<T>(`plugin:window|${cmd}`, label === undefined ? args : { ...args, label });

/** The window commands of the platform. */
export const windowOps = {
  title: (label?: string) => call<string>("title", label),
  setTitle: (title: string, label?: string) => call<null>("set_title", label, { title }),
  isFocused: (label?: string) => call<boolean>("is_focused", label),
  isVisible: (label?: string) => call<boolean>("is_visible", label),
  show: (label?: string) => call<null>("show", label),
  hide: (label?: string) => call<null>("hide", label),
  /** As if the user closed the window: its close handling decides. */
  close: (label?: string) => call<null>("close", label),
  innerSize: (label?: string) => call<PhysicalSize>("inner_size", label),
  outerSize: (label?: string) => call<PhysicalSize>("outer_size", label),
  scaleFactor: (label?: string) => call<number>("scale_factor", label),
  theme: (label?: string) => call<Theme>("theme", label),
  currentMonitor: (label?: string) => call<Monitor | null>("current_monitor", label),
  primaryMonitor: () => call<Monitor | null>("primary_monitor"),
  availableMonitors: () => call<Monitor[]>("available_monitors"),
  /** Moves the window with the pointer; call on a primary-button press in a drag region. */
  startDragging: (label?: string) => call<null>("start_dragging", label),
  /** The dock badge; this desktop has none, so it is accepted and changes nothing. */
  setBadgeCount: (count?: number) => call<null>("set_badge_count", undefined, count === undefined ? {} : { count }),
  /** Calls `handler` with true when this window gains the focus and false when it loses it. */
  onFocusChanged: (handler: (focused: boolean) => void): Promise<UnlistenFn> =>
    listen<{ focused: boolean }>(FOCUS_EVENT, (e) => handler(Boolean(e.payload?.focused))),
};

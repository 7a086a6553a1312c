import type { UnlistenFn } from "./bridge";
import { invoke } from "./core";
import { listen } from "./event";

export type ShortcutState = "Pressed" | "Released";

export interface ShortcutEvent {
  /** The shortcut text as it was registered. */
  shortcut: string;
  state: ShortcutState;
}

/** The native event a registered shortcut sends to the page that registered it. */
export const SHORTCUT_EVENT = "global-shortcut";

const handlers = new Map<string, UnlistenFn>();

/**
 * Shortcuts that work whichever application has the focus. Texts like
 * "CommandOrControl+." (Control and the full stop here), "Ctrl+Shift+K", "Alt+F4".
 */
export const globalShortcut = {
  /** Calls `handler` on each press and release until `unregister`. */
  async register(shortcut: string, handler: (event: ShortcutEvent) => void): Promise<void> {
    const unlisten = await listen<ShortcutEvent>(SHORTCUT_EVENT, (e) => {
      if (e.payload?.shortcut === shortcut) handler(e.payload);
    });
    try {
      await invoke("plugin:global-shortcut|register", { shortcut });
    } catch (reason) {
      unlisten();
      throw reason;
    }
    handlers.get(shortcut)?.();
    handlers.set(shortcut, unlisten);
  },
  async unregister(shortcut: string): Promise<void> {
    handlers.get(shortcut)?.();
    handlers.delete(shortcut);
    await invoke("plugin:global-shortcut|unregister", { shortcut });
  },
  isRegistered: (shortcut: string): Promise<boolean> => invoke("plugin:global-shortcut|is_registered", { shortcut }),
};

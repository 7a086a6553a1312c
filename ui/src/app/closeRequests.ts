// What happens when the user closes the main window: the native side refuses
// the close and sends "close-requested"; the close setting then hides the
// window, quits, or asks with the close dialog.

import { create } from "zustand";
import { errorText, invoke } from "../platform";
import { useSettingsStore } from "../settings";
import { createLogger } from "../base/logger";

const log = createLogger("App");

export interface CloseDialogState {
  open: boolean;
  /** "Remember my choice": unchecked when the page starts, kept while it lives. */
  remember: boolean;
  setOpen(open: boolean): void;
  setRemember(remember: boolean): void;
}

export const useCloseDialogStore = create<CloseDialogState>()((set) => ({
  open: false,
  remember: false,
  setOpen: (open) => set({ open }),
  setRemember: (remember) => set({ remember }),
}));

/** Work that must be written before the program ends (filled in by the root view). */
let beforeQuit: () => Promise<void> = async () => undefined;
const BEFORE_QUIT_LIMIT_MS = 3_000;

export function setBeforeQuit(step: () => Promise<void>): void {
  beforeQuit = step;
}

function call(command: "app_exit" | "window_hide"): void {
  // The native side may not offer the command (yet): the window simply stays.
  invoke(command).catch((error: unknown) => log.warn(`${command} failed:`, errorText(error)));
}

/** Hides the main window to the tray. */
export function hideWindow(): void {
  call("window_hide");
}

/** Quits, once pending writes are out (or after a short limit). */
export async function quitApp(): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    await Promise.race([beforeQuit(), new Promise<void>((resolve) => (timer = setTimeout(resolve, BEFORE_QUIT_LIMIT_MS)))]);
  } catch (error) {
    log.warn("Saving before quitting failed:", errorText(error));
  } finally {
    clearTimeout(timer);
  }
  call("app_exit");
}

/** The answer to "close-requested", by the close setting read at that moment. */
export function handleCloseRequest(): void {
  const action = useSettingsStore.getState().closeAction;
  if (action === "quit") void quitApp();
  else if (action === "minimize") hideWindow();
  else useCloseDialogStore.getState().setOpen(true);
}

/** The dialog's choice: stored as the close setting when "remember" is on, then carried out. */
export function chooseCloseAction(choice: "minimize" | "quit"): void {
  const dialog = useCloseDialogStore.getState();
  if (dialog.remember) useSettingsStore.getState().setCloseAction(choice);
  dialog.setOpen(false);
  if (choice === "quit") void quitApp();
  else hideWindow();
}

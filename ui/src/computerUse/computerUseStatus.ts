// Whether the agent is working the user's screen, for which conversation, how
// many steps it has made and since when. The store enforces the step and time
// limits the computer tool asks before each action, tells the overlay window
// which step is running, and wires the two ways out while a session lasts: the
// stop button's "computer-use-abort" event and the Ctrl+. (⌘. on macOS)
// shortcut.

import { emit, globalShortcut, invoke, listen, type UnlistenFn } from "../platform";
import { useChatStore } from "../conversations/chatStore";

export type CUStatus = "idle" | "active" | "paused";

export interface CUStatusSnapshot {
  status: CUStatus;
  stepCount: number;
  activeConversationId: string | null;
  /** True while the engine keeps the main window hidden for computer use. */
  sessionWindowHidden: boolean;
  /** Milliseconds since the epoch of the last activation. */
  sessionStartTime: number | null;
}

export const MAX_STEPS = 30;
export const MAX_SESSION_MS = 300_000;
export const STATUS_EVENT = "computer-use-status";
export const ABORT_EVENT = "computer-use-abort";
export const ABORT_SHORTCUT = "CommandOrControl+.";

export const STEP_LIMIT_TEXT = `Computer Use 操作已达上限（${MAX_STEPS} 步）。请向用户汇报当前进度和结果，询问是否继续。`;
export const TIME_LIMIT_TEXT = "Computer Use 操作已超时（5 分钟）。请向用户汇报当前进度和结果。";

const IDLE: CUStatusSnapshot = {
  status: "idle",
  stepCount: 0,
  activeConversationId: null,
  sessionWindowHidden: false,
  sessionStartTime: null,
};

let snapshot: CUStatusSnapshot = IDLE;
const listeners = new Set<() => void>();
/** The label of the step about to be counted, shown by the overlay in place of the bare action name. */
let currentAction: string | null = null;

function update(next: Partial<CUStatusSnapshot>): void {
  snapshot = { ...snapshot, ...next };
  for (const listener of [...listeners]) listener();
}

const ignore = () => undefined;

// --- abort wiring -------------------------------------------------------------

let wired = false;
let abortListener: Promise<UnlistenFn | null> | null = null;
// Register and unregister calls go out one after the other, so that a quick
// end and restart of a session cannot leave the shortcut unregistered.
let shortcutQueue: Promise<unknown> = Promise.resolve();

function queueShortcut(step: () => Promise<unknown>): void {
  shortcutQueue = shortcutQueue.then(step).catch(ignore);
}

function wireAbort(): void {
  if (wired) return;
  wired = true;
  abortListener = listen(ABORT_EVENT, () => abortComputerUse()).catch(() => null);
  queueShortcut(() =>
    globalShortcut.register(ABORT_SHORTCUT, (event) => {
      if (event.state === "Pressed") abortComputerUse();
    }),
  );
}

function unwireAbort(): void {
  if (!wired) return;
  wired = false;
  const listener = abortListener;
  abortListener = null;
  void listener?.then((unlisten) => unlisten?.()).catch(ignore);
  queueShortcut(() => globalShortcut.unregister(ABORT_SHORTCUT));
}

/** The stop button and the shortcut: stops the run that owns the session. */
export function abortComputerUse(): void {
  const conversationId = snapshot.activeConversationId;
  if (conversationId === null) return;
  // Cancelling the run also ends the session, hides the border and shows the window.
  useChatStore.getState().cancelStreaming(conversationId);
}

// --- the session ---------------------------------------------------------------

export function setComputerUseActive(active: boolean, conversationId?: string): void {
  if (active) {
    update({ status: "active", stepCount: 0, activeConversationId: conversationId ?? null, sessionStartTime: Date.now() });
    wireAbort();
    return;
  }
  const wasHidden = snapshot.sessionWindowHidden;
  currentAction = null;
  update(IDLE);
  unwireAbort();
  if (wasHidden) {
    invoke("window_show").catch(ignore);
    invoke("hide_screen_border").catch(ignore);
  }
}

export function pauseComputerUseStatus(): void {
  if (snapshot.status === "active") update({ status: "paused" });
}

/** The overlay's text for the next counted step ("点击 (640, 400)"). */
export function setCurrentAction(label: string): void {
  currentAction = label;
}

export function incrementComputerUseStep(action?: string): void {
  if (snapshot.status !== "active") return;
  const step = snapshot.stepCount + 1;
  const label = currentAction || action || null;
  currentAction = null;
  update({ stepCount: step });
  emit(STATUS_EVENT, { step, action: label }).catch(ignore);
}

export function setSessionWindowHidden(hidden: boolean): void {
  if (snapshot.sessionWindowHidden !== hidden) update({ sessionWindowHidden: hidden });
}

export function isSessionWindowHidden(): boolean {
  return snapshot.sessionWindowHidden;
}

/** The text the computer tool answers instead of acting, or null while within the limits. */
export function checkCUSessionLimits(): string | null {
  if (snapshot.status !== "active") return null;
  if (snapshot.stepCount >= MAX_STEPS) return STEP_LIMIT_TEXT;
  if (snapshot.sessionStartTime !== null && Date.now() - snapshot.sessionStartTime > MAX_SESSION_MS) return TIME_LIMIT_TEXT;
  return null;
}

export function getCUStatusSnapshot(): CUStatusSnapshot {
  return snapshot;
}

export function subscribeCUStatus(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** Back to a fresh page's state (tests). */
export function resetComputerUseStatus(): void {
  snapshot = IDLE;
  currentAction = null;
  wired = false;
  abortListener = null;
  shortcutQueue = Promise.resolve();
  listeners.clear();
}

// What the pipeline knows of the user's attention: whether the main window
// has focus and which full-screen application is in front. Both are cached so
// that a dispatch never waits on the native side: a dispatch reads the cached
// values as the focus events and the start-up left them.

import { errorText, invoke, windowOps } from "../platform";
import { createLogger } from "../base/logger";
import { useChatStore } from "../conversations/chatStore";
import type { NoticeContext } from "./pipeline";

const log = createLogger("noticeContext");

const FOCUS_VALID_MS = 1_000;
const FULLSCREEN_VALID_MS = 30_000;

interface FullscreenInfo {
  is_fullscreen: boolean;
  app_name?: string | null;
}

/** The full-screen query of the native window commands. */
export function checkFullscreen(): Promise<FullscreenInfo> {
  return invoke<FullscreenInfo>("check_fullscreen");
}

const focus = { value: true, validUntil: 0 };
const fullscreen = { value: null as string | null, validUntil: 0 };

async function focusAt(now: number): Promise<boolean> {
  if (now < focus.validUntil) return focus.value;
  let value = true;
  try {
    value = await windowOps.isFocused();
  } catch {
    // an unknown focus counts as focused: nothing is pushed at a user who may be looking
  }
  focus.value = value;
  focus.validUntil = now + FOCUS_VALID_MS;
  return value;
}

async function fullscreenAt(now: number): Promise<string | null> {
  if (now < fullscreen.validUntil) return fullscreen.value;
  let value: string | null = null;
  try {
    const info = await checkFullscreen();
    value = info.is_fullscreen ? (info.app_name ?? "unknown") : null;
  } catch (error) {
    log.warn("check_fullscreen failed; taken as no full-screen application:", errorText(error));
  }
  fullscreen.value = value;
  fullscreen.validUntil = now + FULLSCREEN_VALID_MS;
  return value;
}

const currentConversation = () => useChatStore.getState().activeConversationId ?? null;

/** The cached values as they stand, without refreshing them. */
export function noticeContextSnapshot(now: number): NoticeContext {
  return { now, mainWindowFocused: focus.value, currentConversationId: currentConversation(), fullscreenApp: fullscreen.value };
}

export async function buildNoticeContext(now: number): Promise<NoticeContext> {
  const [mainWindowFocused, fullscreenApp] = await Promise.all([focusAt(now), fullscreenAt(now)]);
  return { now, mainWindowFocused, currentConversationId: currentConversation(), fullscreenApp };
}

export async function warmNoticeContext(): Promise<void> {
  const now = Date.now();
  await Promise.all([focusAt(now), fullscreenAt(now)]);
}

export function setMainWindowFocused(focused: boolean): void {
  focus.value = focused;
  focus.validUntil = Date.now() + FOCUS_VALID_MS;
}

export function resetNoticeContext(): void {
  focus.value = true;
  focus.validUntil = 0;
  fullscreen.value = null;
  fullscreen.validUntil = 0;
}

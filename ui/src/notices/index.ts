// Notices: how the assistant tells the user what happened while they looked
// elsewhere. Producers emit; the pipeline decides and delivers; the stores
// hold the tray's count and the conversations' counts.

import { errorText } from "../platform";
import { createLogger } from "../base/logger";
import { connectChatStore } from "../conversations/chatStoreLinks";
import { buildNoticeContext, noticeContextSnapshot } from "./noticeContext";
import { drainNoticeInbox } from "./pipeline";
import { useNoticeBadgeStore } from "./stores";

export * from "./notice";
export * from "./emit";
export * from "./pipeline";
export * from "./noticeContext";
export * from "./stores";
export * from "./systemChannel";

const appLog = createLogger("App");

/**
 * The drain policy. After a focus gain the user is looking at the window, so
 * the snapshot is forced to say so. At start-up the context is refreshed
 * first, and nothing is drained while a full-screen application is in front.
 */
export async function runNoticeInboxDrain(focusGained: boolean): Promise<void> {
  try {
    if (focusGained) {
      await drainNoticeInbox({ ...noticeContextSnapshot(Date.now()), mainWindowFocused: true, fullscreenApp: null });
      return;
    }
    const context = await buildNoticeContext(Date.now());
    if (context.fullscreenApp !== null) return;
    await drainNoticeInbox(context);
  } catch (error) {
    appLog.error("Notice inbox drain error:", errorText(error));
  }
}

connectChatStore({ clearNoticeBadge: (id) => useNoticeBadgeStore.getState().clear(id) });

// The system-notification channel: a desktop notification for the most
// urgent notices while the main window is not in front. The permission is
// asked once at start-up; one granted later counts from the next start.

import { errorText, notification } from "../platform";
import { createLogger } from "../base/logger";
import { DEFAULT_NOTICE_TITLE, NOTICE_TITLES, type Notice } from "./notice";
import { registerNoticeChannel } from "./pipeline";

const log = createLogger("Notification");

let permitted = false;
let registered = false;

export async function initNotifications(): Promise<boolean> {
  try {
    let granted = await notification.isPermissionGranted();
    if (!granted) granted = (await notification.requestPermission()) === "granted";
    permitted = granted;
    return granted;
  } catch (error) {
    log.error("Failed to initialize:", errorText(error));
    permitted = false;
    return false;
  }
}

/** The body: the first non-empty name the payload carries, in corner brackets. */
export function systemNoticeBody(payload: Record<string, unknown>): string {
  for (const key of ["title", "conversationTitle", "name"]) {
    const value = payload[key];
    if (typeof value === "string" && value !== "") return `「${value}」`;
  }
  return "";
}

async function showSystemNotice(notice: Notice): Promise<void> {
  if (!permitted) return;
  const title = NOTICE_TITLES[notice.type] ?? DEFAULT_NOTICE_TITLE;
  try {
    await notification.send({ title, body: systemNoticeBody(notice.payload) });
  } catch {
    // a desktop without a notification service shows nothing; the tray still counts
  }
  // Linux desktops have no dock badge; the tray's count stands in for it.
}

export function registerSystemNoticeChannels(): void {
  if (registered) return;
  registered = true;
  registerNoticeChannel("system_notification", (notice) => showSystemNotice(notice));
}

/** There is no dock badge on Linux: nothing to clear. */
export async function clearDockBadge(): Promise<void> {}

export function resetSystemNoticeChannel(): void {
  permitted = false;
  registered = false;
}

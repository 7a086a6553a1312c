// Announcements from the makers, shown one at a time as a card. The ids the
// user dismissed are remembered in local storage (the last 200).

import { create } from "zustand";
import { errorText, opener } from "../platform";
import { createLogger } from "../base/logger";

const log = createLogger("App");

export const SEEN_ANNOUNCEMENTS_KEY = "tarvolen_seen_announcements";
const SEEN_LIMIT = 200;

export type AnnouncementType = "version_update" | "feature" | "breaking" | "general";

export interface Announcement {
  id: string;
  /** Any other value counts as "general". */
  type: string;
  title: string;
  /** Markdown. */
  body?: string;
  ctaUrl?: string;
  ctaLabel?: string;
}

export function announcementType(type: string): AnnouncementType {
  return type === "version_update" || type === "feature" || type === "breaking" ? type : "general";
}

/** The ids the user has dismissed; a value that cannot be read counts as none. */
export function readSeenAnnouncements(): string[] {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(SEEN_ANNOUNCEMENTS_KEY) ?? "[]");
    return Array.isArray(parsed) ? parsed.filter((id): id is string => typeof id === "string") : [];
  } catch {
    return [];
  }
}

export function markAnnouncementSeen(id: string): void {
  const seen = readSeenAnnouncements().filter((other) => other !== id);
  seen.push(String(id));
  try {
    localStorage.setItem(SEEN_ANNOUNCEMENTS_KEY, JSON.stringify(seen.slice(-SEEN_LIMIT)));
  } catch (error) {
    log.warn("Saving the seen announcements failed:", errorText(error));
  }
}

/** The list of announcements; there is no source yet, so it is empty. */
export async function fetchAnnouncements(): Promise<Announcement[]> {
  return [];
}

export interface AnnouncementState {
  announcements: Announcement[];
  /** Replaces the list, unless the new one is empty. */
  receive(list: Announcement[]): void;
  /** Remembers the announcement as seen; the next unseen one shows. */
  dismiss(id: string): void;
}

export const useAnnouncementStore = create<AnnouncementState>()((set) => ({
  announcements: [],
  receive: (list) => {
    if (list.length > 0) set({ announcements: list });
  },
  dismiss: (id) => {
    markAnnouncementSeen(id);
    set((state) => ({ announcements: state.announcements.filter((a) => a.id !== id) }));
  },
}));

/** The announcement on screen: the first one not yet seen. */
export function currentAnnouncement(list: readonly Announcement[], seen: readonly string[]): Announcement | null {
  return list.find((a) => !seen.includes(a.id)) ?? null;
}

/** Only web addresses leave the program through an announcement. */
export function isWebAddress(url: string): boolean {
  try {
    const parsed = new URL(url);
    return parsed.protocol === "https:" || parsed.protocol === "http:";
  } catch {
    return false;
  }
}

export function openAnnouncementLink(url: string): void {
  if (!isWebAddress(url)) {
    log.warn("Refused to open a non-web announcement link:", url);
    return;
  }
  opener.openUrl(url).catch(() => undefined);
}

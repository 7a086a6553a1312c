// The two channels the pipeline shows notices in itself: the tray's count of
// notices that arrived since the main window last had focus, and the
// per-conversation counts behind the sidebar.

import { create } from "zustand";
import { invoke } from "../platform";
import type { Notice } from "./notice";
import { registerNoticeChannel } from "./pipeline";

const MENUBAR_LIMIT = 50;

export interface MenubarNoticeEntry {
  id: string;
  type: string;
  tier: string;
  createdAt: number;
}

interface MenubarNoticeState {
  /** Newest first. */
  notices: MenubarNoticeEntry[];
  addNotice(notice: Notice): void;
  dismissAll(): void;
}

function reportTrayCount(count: number): void {
  try {
    invoke("update_tray_notice_count", { count }).catch(() => undefined);
  } catch {
    // the tray count is a hint; a failure changes nothing else
  }
}

export const useMenubarNoticeStore = create<MenubarNoticeState>()((set, get) => ({
  notices: [],
  addNotice(notice) {
    const entry = { id: notice.id, type: notice.type, tier: notice.tier, createdAt: notice.createdAt };
    set({ notices: [entry, ...get().notices].slice(0, MENUBAR_LIMIT) });
    reportTrayCount(get().notices.length);
  },
  dismissAll() {
    set({ notices: [] });
    reportTrayCount(0);
  },
}));

interface NoticeBadgeState {
  counts: Record<string, number>;
  increment(conversationId: string): void;
  clear(conversationId: string): void;
}

export const useNoticeBadgeStore = create<NoticeBadgeState>()((set, get) => ({
  counts: {},
  increment(conversationId) {
    const counts = get().counts;
    set({ counts: { ...counts, [conversationId]: (counts[conversationId] ?? 0) + 1 } });
  },
  clear(conversationId) {
    const counts = get().counts;
    if (!(conversationId in counts)) return;
    const next = { ...counts };
    delete next[conversationId];
    set({ counts: next });
  },
}));

let menubarRegistered = false;
let sidebarRegistered = false;

export function initMenubarNoticeChannel(): void {
  if (menubarRegistered) return;
  menubarRegistered = true;
  registerNoticeChannel("menubar", (notice) => useMenubarNoticeStore.getState().addNotice(notice));
}

export function initSidebarBadgeChannel(): void {
  if (sidebarRegistered) return;
  sidebarRegistered = true;
  registerNoticeChannel("sidebar_badge", (_notice, target) => {
    if (target.conversationId) useNoticeBadgeStore.getState().increment(target.conversationId);
  });
}

/** Lets the channels register again (tests, after the pipeline was reset). */
export function resetNoticeChannelStores(): void {
  menubarRegistered = false;
  sidebarRegistered = false;
  useMenubarNoticeStore.setState({ notices: [] });
  useNoticeBadgeStore.setState({ counts: {} });
}

// The drafts of the current workspace as the interface shows them, accepting
// and rejecting them (which settles the proposal cards in every
// conversation), and the hourly sweep of expired drafts and old trash.

import { create } from "zustand";
import { useChatStore } from "../../conversations/chatStore";
import type { NoticeCardAction } from "../../conversations/records";
import { errorText } from "../../platform";
import { useDiscoveryStore } from "../discoveryStore";
import { useWorkspaceStore } from "../workspaceStore";
import { expireDrafts, listDrafts, promoteDraft, purgeDraftTrash, trashDraft, type SkillDraft } from "./skillDrafts";

export const SWEEP_INTERVAL_MS = 3_600_000;

export interface DraftResult {
  ok: boolean;
  error?: string;
}

export interface RejectOptions {
  /** The user asked never to be offered this kind of skill again. */
  category?: boolean;
  workspaceOverride?: string | null;
}

export interface SkillDraftsState {
  drafts: SkillDraft[];
  isLoading: boolean;
  /** Null until the drafts were read once. */
  lastRefreshedAt: number | null;
  lastError: string | null;
  /** Reads the drafts of `workspace` (the current one when absent). */
  refresh(workspace?: string | null): Promise<void>;
  acceptDraft(name: string, workspace?: string | null): Promise<DraftResult>;
  /** The options carry the category mark and the workspace; without them the third argument is the workspace. */
  rejectDraft(name: string, options?: RejectOptions, workspaceOverride?: string | null): Promise<DraftResult>;
  cleanExpired(): Promise<number>;
  cleanTrash(): Promise<number>;
}

const current = () => useWorkspaceStore.getState().currentPath;

/** Settles every still open proposal card for this draft in every conversation. */
function settleCards(name: string, action: NoticeCardAction): void {
  const chat = useChatStore.getState();
  for (const conversation of Object.values(chat.conversations)) {
    for (const message of conversation.messages ?? []) {
      for (const call of message.toolCalls ?? []) {
        const card = call.noticeCard as { type?: unknown; id?: unknown } | undefined;
        if (card?.type !== "skill-proposal" || card.id !== name) continue;
        if (call.noticeCardAction !== undefined && call.noticeCardAction !== "deferred") continue;
        chat.setToolCallNoticeCardAction(conversation.id, message.id, call.id, action);
      }
    }
  }
}

export const useSkillDraftsStore = create<SkillDraftsState>()((set, get) => ({
  drafts: [],
  isLoading: false,
  lastRefreshedAt: null,
  lastError: null,

  async refresh(workspace) {
    const folder = workspace === undefined ? current() : workspace;
    if (!folder) {
      set({ drafts: [], isLoading: false, lastError: null });
      return;
    }
    set({ isLoading: true });
    try {
      const drafts = await listDrafts(folder);
      set({ drafts, isLoading: false, lastRefreshedAt: Date.now(), lastError: null });
    } catch (error) {
      set({ isLoading: false, lastError: errorText(error) });
    }
  },

  async acceptDraft(name, workspace) {
    const folder = workspace ?? current();
    if (!folder) return { ok: false, error: "no active workspace" };
    try {
      await promoteDraft(name, folder);
      const { skillLoader } = await import("../skillAgentRegistry");
      await skillLoader.discoverSkills(folder).catch(() => undefined);
      await useDiscoveryStore.getState().refresh();
      await get().refresh();
      settleCards(name, "accepted");
      return { ok: true };
    } catch (error) {
      const message = errorText(error);
      set({ lastError: message });
      return { ok: false, error: message };
    }
  },

  async rejectDraft(name, options, workspaceOverride) {
    const folder = options?.workspaceOverride ?? workspaceOverride ?? current();
    if (!folder) return { ok: false, error: "no active workspace" };
    try {
      await trashDraft(name, folder);
      await get().refresh();
      settleCards(name, options?.category ? "rejected-category" : "rejected");
      return { ok: true };
    } catch (error) {
      const message = errorText(error);
      set({ lastError: message });
      return { ok: false, error: message };
    }
  },

  async cleanExpired() {
    const folder = current();
    if (!folder) return 0;
    try {
      const moved = await expireDrafts(folder);
      if (moved > 0) await get().refresh();
      return moved;
    } catch (error) {
      console.error("[skillDraftsStore] cleanExpired failed:", error);
      return 0;
    }
  },

  async cleanTrash() {
    const folder = current();
    if (!folder) return 0;
    try {
      return await purgeDraftTrash(folder);
    } catch (error) {
      console.error("[skillDraftsStore] cleanTrash failed:", error);
      return 0;
    }
  },
}));

let sweeper: ReturnType<typeof setInterval> | undefined;

/** Cleans expired drafts and old trash every hour, the first time an hour from now. */
export function startDraftsSweeper(): void {
  stopDraftsSweeper();
  sweeper = setInterval(() => {
    const store = useSkillDraftsStore.getState();
    void store.cleanExpired().then(() => store.cleanTrash());
  }, SWEEP_INTERVAL_MS);
}

export function stopDraftsSweeper(): void {
  if (sweeper !== undefined) clearInterval(sweeper);
  sweeper = undefined;
}

/** What the application starts with: a first reading and clean-up side by side, then the sweeper. */
export function startDrafts(): void {
  const store = useSkillDraftsStore.getState();
  void store.refresh();
  void store.cleanExpired();
  void store.cleanTrash();
  startDraftsSweeper();
}

// A new workspace shows its own drafts, cleaned up at once.
let lastWorkspace: string | null | undefined;
useWorkspaceStore.subscribe((state) => {
  if (state.currentPath === lastWorkspace) return;
  lastWorkspace = state.currentPath;
  const store = useSkillDraftsStore.getState();
  void (async () => {
    await store.refresh();
    await store.cleanExpired();
    await store.cleanTrash();
  })();
});

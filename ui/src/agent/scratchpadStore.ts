// The long results of reading, searching and listing tools, per conversation,
// newest first. Only the newest 100 are written to local storage; older ones
// stay in memory until the page reloads.

import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { immer } from "zustand/middleware/immer";

export const SCRATCHPAD_STORAGE_KEY = "tarvolen-scratchpad-store";
const PERSISTED_ENTRIES = 100;

/** The tools add "extraction", "search" and "preview"; titles know two more kinds. */
export type ScratchpadEntryType = "extraction" | "search" | "preview" | "analysis" | "summary";

export interface ScratchpadEntry {
  id: string;
  conversationId: string;
  title: string;
  type: ScratchpadEntryType;
  content: string;
  sourceFile?: string;
  toolName?: string;
  timestamp: number;
  isViewed: boolean;
}

export type NewScratchpadEntry = Omit<ScratchpadEntry, "id" | "timestamp" | "isViewed">;

interface ScratchpadData {
  entries: Record<string, ScratchpadEntry>;
  /** Ids, newest first. */
  order: string[];
}

export interface ScratchpadState extends ScratchpadData {
  addEntry(entry: NewScratchpadEntry): string;
  markViewed(id: string): void;
  markAllViewed(conversationId: string): void;
  removeEntry(id: string): void;
  clearConversation(conversationId: string): void;
  clearAll(): void;
  getEntriesByConversation(conversationId: string): ScratchpadEntry[];
  getUnviewedCount(conversationId: string): number;
}

/** The time in base 36 followed by six random base-36 characters. */
function entryId(): string {
  const random = Array.from({ length: 6 }, () => Math.floor(Math.random() * 36).toString(36)).join("");
  return Date.now().toString(36) + random;
}

export const useScratchpadStore = create<ScratchpadState>()(
  persist(
    immer((set, get) => ({
      entries: {},
      order: [],

      addEntry(entry) {
        const id = entryId();
        set((s) => {
          s.entries[id] = { ...entry, id, timestamp: Date.now(), isViewed: false };
          s.order.unshift(id);
        });
        return id;
      },

      markViewed: (id) =>
        set((s) => {
          const entry = s.entries[id];
          if (entry) entry.isViewed = true;
        }),

      markAllViewed: (conversationId) =>
        set((s) => {
          for (const entry of Object.values(s.entries)) {
            if (entry.conversationId === conversationId) entry.isViewed = true;
          }
        }),

      removeEntry: (id) =>
        set((s) => {
          delete s.entries[id];
          s.order = s.order.filter((other) => other !== id);
        }),

      clearConversation: (conversationId) =>
        set((s) => {
          for (const [id, entry] of Object.entries(s.entries)) {
            if (entry.conversationId === conversationId) delete s.entries[id];
          }
          s.order = s.order.filter((id) => id in s.entries);
        }),

      clearAll: () =>
        set((s) => {
          s.entries = {};
          s.order = [];
        }),

      getEntriesByConversation(conversationId) {
        const { entries, order } = get();
        return order.map((id) => entries[id]).filter((e): e is ScratchpadEntry => e?.conversationId === conversationId);
      },

      getUnviewedCount: (conversationId) => get().getEntriesByConversation(conversationId).filter((e) => !e.isViewed).length,
    })),
    {
      name: SCRATCHPAD_STORAGE_KEY,
      version: 1,
      storage: createJSONStorage(() => localStorage),
      partialize: (state): ScratchpadData => {
        const order = state.order.slice(0, PERSISTED_ENTRIES);
        const entries: Record<string, ScratchpadEntry> = {};
        for (const id of order) {
          if (state.entries[id]) entries[id] = state.entries[id];
        }
        return { entries, order };
      },
    },
  ),
);

// `useUsageStatsStore`: the token counts of every model turn, kept on this
// machine as daily records (per skill and model) and running totals per
// conversation, persisted in local storage as "tarvolen-usage-stats".

import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { immer } from "zustand/middleware/immer";
import { tokenCount, utcDate, type UsageDayRecord, type UsageEntry, type UsageTotals } from "./usageStats";

export const USAGE_STATS_STORAGE_KEY = "tarvolen-usage-stats";
export const USAGE_STATS_VERSION = 2;
/** Day records kept; older days fall off as new ones arrive. */
export const MAX_DAY_RECORDS = 90;

export interface TurnUsage {
  sessionId: string;
  model: string;
  skill: string | null;
  inputTokens: number;
  outputTokens: number;
  cacheReadTokens: number;
  cacheCreationTokens: number;
}

interface UsageStatsData {
  records: UsageDayRecord[];
  conversationTotals: Record<string, UsageTotals>;
}

export interface UsageStatsState extends UsageStatsData {
  recordTurn(turn: TurnUsage): void;
  getRecord(date: string): UsageDayRecord | undefined;
  /** The last n records in date order. */
  getRecentRecords(n: number): UsageDayRecord[];
  getConversationUsage(conversationId: string): UsageTotals | undefined;
  clearConversationUsage(conversationId: string): void;
}

const byDate = (a: UsageDayRecord, b: UsageDayRecord) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0);

function addTurn(counters: UsageTotals, turn: TurnUsage): void {
  counters.requests += 1;
  counters.inputTokens += turn.inputTokens;
  counters.outputTokens += turn.outputTokens;
  counters.cacheReadTokens += turn.cacheReadTokens;
  counters.cacheCreationTokens += turn.cacheCreationTokens;
}

const zero = (): UsageTotals => ({ requests: 0, inputTokens: 0, outputTokens: 0, cacheReadTokens: 0, cacheCreationTokens: 0 });

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

/** Version 1 had no conversation totals. */
export function migrateUsageStats(persisted: unknown, version: number): UsageStatsData {
  const state = isObject(persisted) ? persisted : {};
  return {
    records: Array.isArray(state.records) ? (state.records as UsageDayRecord[]) : [],
    conversationTotals: version >= 2 && isObject(state.conversationTotals) ? (state.conversationTotals as Record<string, UsageTotals>) : {},
  };
}

export const useUsageStatsStore = create<UsageStatsState>()(
  persist(
    immer((set, get) => ({
      records: [],
      conversationTotals: {},

      recordTurn(input) {
        const turn: TurnUsage = {
          ...input,
          inputTokens: tokenCount(input.inputTokens),
          outputTokens: tokenCount(input.outputTokens),
          cacheReadTokens: tokenCount(input.cacheReadTokens),
          cacheCreationTokens: tokenCount(input.cacheCreationTokens),
        };
        if (turn.inputTokens === 0 && turn.outputTokens === 0) return;
        const date = utcDate();
        set((state) => {
          let record = state.records.find((r) => r.date === date);
          if (!record) {
            record = { date, entries: [] };
            state.records.push(record);
          }
          let entry = record.entries.find((e) => e.skill === turn.skill && e.model === turn.model);
          if (!entry) {
            entry = { skill: turn.skill, model: turn.model, ...zero() } satisfies UsageEntry;
            record.entries.push(entry);
          }
          addTurn(entry, turn);
          if (state.records.length > MAX_DAY_RECORDS) {
            state.records.sort(byDate);
            state.records.splice(0, state.records.length - MAX_DAY_RECORDS);
          }
          const totals = (state.conversationTotals[turn.sessionId] ??= zero());
          addTurn(totals, turn);
        });
      },

      getRecord: (date) => get().records.find((r) => r.date === date),

      getRecentRecords: (n) => (n > 0 ? [...get().records].sort(byDate).slice(-n) : []),

      getConversationUsage: (conversationId) => get().conversationTotals[conversationId],

      clearConversationUsage(conversationId) {
        if (!(conversationId in get().conversationTotals)) return;
        set((state) => {
          delete state.conversationTotals[conversationId];
        });
      },
    })),
    {
      name: USAGE_STATS_STORAGE_KEY,
      version: USAGE_STATS_VERSION,
      storage: createJSONStorage(() => localStorage),
      partialize: (state): UsageStatsData => ({ records: state.records, conversationTotals: state.conversationTotals }),
      migrate: (persisted, version) => migrateUsageStats(persisted, version) as UsageStatsState,
      merge: (persisted, current) => (isObject(persisted) ? { ...current, ...migrateUsageStats(persisted, USAGE_STATS_VERSION) } : current),
    },
  ),
);

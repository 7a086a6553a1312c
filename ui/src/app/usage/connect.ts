// Connects the usage statistics to the agent loop, which records every turn,
// and gives the chat view's token chip a conversation's totals.

import { useMemo } from "react";
import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";
import { connectLoop } from "../../agent/loop/loopLinks";
import { useUsageStatsModule } from "./loader";
import type { UsageTotals } from "./usageStats";
import { recordTurnUsage } from "./usageTracker";

/** A conversation's totals as the token chip shows them. */
export interface ChipTotals {
  inputTokens: number;
  outputTokens: number;
  cacheReadTokens: number;
  cacheWriteTokens: number;
  requests: number;
}

/** Stands in for the store until it has loaded. */
const notLoaded = createStore<{ conversationTotals: Record<string, UsageTotals> }>()(() => ({ conversationTotals: {} }));

/** A conversation's totals in the chat view's shape, or null before its first turn. */
export function useConversationUsage(conversationId: string | null): ChipTotals | null {
  const module = useUsageStatsModule();
  const totals = useStore(module?.useUsageStatsStore ?? notLoaded, (state) =>
    conversationId === null ? undefined : state.conversationTotals[conversationId],
  );
  return useMemo(
    () =>
      totals
        ? {
            inputTokens: totals.inputTokens,
            outputTokens: totals.outputTokens,
            cacheReadTokens: totals.cacheReadTokens,
            cacheWriteTokens: totals.cacheCreationTokens,
            requests: totals.requests,
          }
        : null,
    [totals],
  );
}

export function connectUsageStats(): void {
  connectLoop({ recordTurnUsage });
}

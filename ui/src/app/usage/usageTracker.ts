// `recordTurnUsage`: what the agent loop calls after each model turn that
// reported usage. Statistics must never disturb a run, so every failure
// (the store cannot be loaded, local storage is full) only loses that
// turn's counts.

import type { TurnUsageRecord } from "../../agent/loop/loopLinks";
import { loadUsageStats } from "./loader";
import { tokenCount } from "./usageStats";

/** Settles once the turn is recorded or dropped; never rejects. */
export async function recordTurnUsage(
  conversationId: string,
  modelId: string,
  skillName: string | null,
  usage: TurnUsageRecord,
): Promise<void> {
  const inputTokens = tokenCount(usage.inputTokens);
  const outputTokens = tokenCount(usage.outputTokens);
  if (inputTokens === 0 && outputTokens === 0) return;
  try {
    const { useUsageStatsStore } = await loadUsageStats();
    useUsageStatsStore.getState().recordTurn({
      sessionId: conversationId,
      model: modelId,
      skill: skillName,
      inputTokens,
      outputTokens,
      cacheReadTokens: tokenCount(usage.cacheReadInputTokens),
      cacheCreationTokens: tokenCount(usage.cacheCreationInputTokens),
    });
  } catch {
    // the turn's counts are lost; the run goes on
  }
}

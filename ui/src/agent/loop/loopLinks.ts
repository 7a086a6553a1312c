// What the agent loop tells the modules that watch its runs. The registry
// breaks the cycle views -> agent loop -> usage statistics (which load with
// their view, app/usage) -> views. The skill-proposal signal is a stand-in
// until that module exists; it will sit below the agent, and the loop will
// then call it directly. Each connects its part when it loads
// (`connectLoop`); until then the stand-ins below do nothing.

import { createLinkRegistry } from "../../base/linkRegistry";

export interface TurnUsageRecord {
  inputTokens?: number;
  outputTokens?: number;
  cacheReadInputTokens?: number;
  cacheCreationInputTokens?: number;
}

export interface LoopLinks {
  recordTurnUsage(conversationId: string, modelId: string, skillName: string | null, usage: TurnUsageRecord): void;
  /** A signal for the next run's prompt, or null (its shape belongs to the skill proposals). */
  computeProposalSignal(messages: readonly unknown[], proactivity: string): unknown;
}

const defaults: LoopLinks = {
  recordTurnUsage: () => undefined,
  computeProposalSignal: () => null,
};

const registry = createLinkRegistry<LoopLinks>(() => ({ ...defaults }));

export const connectLoop = registry.connect;
export const loopLinks = registry.current;
export const resetLoopLinks = registry.reset;

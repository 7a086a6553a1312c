// What the agent loop asks of modules that are built on their own and may
// not be loaded: the cloud account's quota, the usage statistics, the task
// notices and the skill-proposal signal. Each of those modules connects its
// part here when it loads (`connectLoop`); until then the loop runs with the
// stand-ins below, which do nothing.

import { createLinkRegistry } from "../../base/linkRegistry";

export interface TurnUsageRecord {
  inputTokens?: number;
  outputTokens?: number;
  cacheReadInputTokens?: number;
  cacheCreationInputTokens?: number;
}

export interface LoopLinks {
  recordTurnUsage(conversationId: string, modelId: string, skillName: string | null, usage: TurnUsageRecord): void;
  notifyTaskCompleted(conversationTitle: string, conversationId: string): void;
  notifyTaskError(conversationTitle: string, conversationId: string): void;
  /** A signal for the next run's prompt, or null (its shape belongs to the skill proposals). */
  computeProposalSignal(messages: readonly unknown[], proactivity: string): unknown;
}

const defaults: LoopLinks = {
  recordTurnUsage: () => undefined,
  notifyTaskCompleted: () => undefined,
  notifyTaskError: () => undefined,
  computeProposalSignal: () => null,
};

const registry = createLinkRegistry<LoopLinks>(() => ({ ...defaults }));

export const connectLoop = registry.connect;
export const loopLinks = registry.current;
export const resetLoopLinks = registry.reset;

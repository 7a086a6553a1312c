// What the agent loop tells the modules that watch its runs. The registry
// breaks the cycle views -> agent loop -> usage statistics (which load with
// their view, app/usage) -> views. The task notices are stand-ins until that
// module exists; it will sit below the agent, and the loop will then call it
// directly. Each connects its part when it loads (`connectLoop`); until then
// the stand-ins below do nothing.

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
}

const defaults: LoopLinks = {
  recordTurnUsage: () => undefined,
  notifyTaskCompleted: () => undefined,
  notifyTaskError: () => undefined,
};

const registry = createLinkRegistry<LoopLinks>(() => ({ ...defaults }));

export const connectLoop = registry.connect;
export const loopLinks = registry.current;
export const resetLoopLinks = registry.reset;

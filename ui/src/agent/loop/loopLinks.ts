// What the agent loop tells the modules that watch its runs. The registry
// breaks the cycle views -> agent loop -> usage statistics (which load with
// their view, app/usage) -> views. It connects its part when it loads
// (`connectLoop`); until then the stand-in below does nothing.

import { createLinkRegistry } from "../../base/linkRegistry";

export interface TurnUsageRecord {
  inputTokens?: number;
  outputTokens?: number;
  cacheReadInputTokens?: number;
  cacheCreationInputTokens?: number;
}

export interface LoopLinks {
  recordTurnUsage(conversationId: string, modelId: string, skillName: string | null, usage: TurnUsageRecord): void;
}

const defaults: LoopLinks = {
  recordTurnUsage: () => undefined,
};

const registry = createLinkRegistry<LoopLinks>(() => ({ ...defaults }));

export const connectLoop = registry.connect;
export const loopLinks = registry.current;
export const resetLoopLinks = registry.reset;

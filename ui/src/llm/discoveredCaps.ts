// What servers have shown about a model beyond the capability table: an
// output limit or a context window named in a refusal, and reasoning from a
// model listed as non-thinking. Kept per provider and model so later turns
// and later runs start from what was learnt. Beside them, per base address:
// servers that have no Responses endpoint and answer on chat-completions.

import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { immer } from "zustand/middleware/immer";

export interface DiscoveredModelCaps {
  maxOutputTokens?: number;
  contextWindow?: number;
  isReasoningModel?: boolean;
  source: "error-derived" | "reasoning-observed";
  updatedAt: number;
}

interface DiscoveredCapsState {
  capabilities: Record<string, DiscoveredModelCaps>;
  /** Normalised base address -> when it was found to speak chat-completions only. */
  chatCompletionsBases: Record<string, number>;
  recordChatCompletionsOnly(baseUrl: string): void;
  usesChatCompletions(baseUrl: string): boolean;
  recordMaxOutputTokens(providerId: string, modelId: string, limit: number): void;
  recordContextWindow(providerId: string, modelId: string, tokens: number): void;
  recordReasoningObserved(providerId: string, modelId: string): void;
  get(providerId: string, modelId: string): DiscoveredModelCaps | undefined;
}

const capsKey = (providerId: string, modelId: string) => `${providerId}:${modelId}`;

const isPositive = (value: unknown): value is number =>
  typeof value === "number" && Number.isFinite(value) && value > 0;

export const useDiscoveredCapsStore = create<DiscoveredCapsState>()(
  persist(
    immer((set, get) => {
      const recordLimit = (field: "maxOutputTokens" | "contextWindow") => (
        providerId: string,
        modelId: string,
        value: number,
      ) => {
        if (!isPositive(value)) return;
        const key = capsKey(providerId, modelId);
        if (get().capabilities[key]?.[field] === value) return;
        set((state) => {
          const entry = state.capabilities[key] ?? { source: "error-derived", updatedAt: 0 };
          entry[field] = value;
          entry.source = "error-derived";
          entry.updatedAt = Date.now();
          state.capabilities[key] = entry;
        });
      };
      return {
        capabilities: {},
        chatCompletionsBases: {},
        recordChatCompletionsOnly(baseUrl) {
          if (!baseUrl || get().chatCompletionsBases[baseUrl] !== undefined) return;
          set((state) => {
            state.chatCompletionsBases[baseUrl] = Date.now();
          });
        },
        usesChatCompletions: (baseUrl) => get().chatCompletionsBases[baseUrl] !== undefined,
        recordMaxOutputTokens: recordLimit("maxOutputTokens"),
        recordContextWindow: recordLimit("contextWindow"),
        recordReasoningObserved(providerId, modelId) {
          const key = capsKey(providerId, modelId);
          if (get().capabilities[key]?.isReasoningModel === true) return;
          set((state) => {
            const entry = state.capabilities[key] ?? { source: "reasoning-observed", updatedAt: 0 };
            entry.isReasoningModel = true;
            entry.source = "reasoning-observed";
            entry.updatedAt = Date.now();
            state.capabilities[key] = entry;
          });
        },
        get: (providerId, modelId) => get().capabilities[capsKey(providerId, modelId)],
      };
    }),
    {
      name: "tarvolen-discovered-caps",
      version: 1,
      storage: createJSONStorage(() => localStorage),
      partialize: (state) => ({ capabilities: state.capabilities, chatCompletionsBases: state.chatCompletionsBases }),
    },
  ),
);

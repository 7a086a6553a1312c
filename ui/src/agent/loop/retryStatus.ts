// What the loop is doing about a model call that failed and is tried again,
// per conversation, for the waiting indicator: which attempt comes next, of
// how many, when, and why. Memory only; cleared as soon as an answer flows.

import { create } from "zustand";
import type { ServiceErrorCause } from "../../llm/errors";

export interface RetryStatus {
  /** The attempt that is waited for or running now, counting the first try as 1. */
  attempt: number;
  maxAttempts: number;
  /** When the attempt starts (milliseconds since the epoch). */
  retryAt: number;
  /** The failure that caused it, in its own words. */
  reason: string;
  /** Its cause when the user can act on it, and the service it names. */
  cause?: ServiceErrorCause;
  service?: string;
}

interface RetryStatusState {
  byConversation: Record<string, RetryStatus>;
}

export const useRetryStatusStore = create<RetryStatusState>()(() => ({ byConversation: {} }));

export function setRetryStatus(conversationId: string, status: RetryStatus): void {
  useRetryStatusStore.setState((state) => ({ byConversation: { ...state.byConversation, [conversationId]: status } }));
}

export function clearRetryStatus(conversationId: string): void {
  if (!(conversationId in useRetryStatusStore.getState().byConversation)) return;
  useRetryStatusStore.setState((state) => {
    const rest = { ...state.byConversation };
    delete rest[conversationId];
    return { byConversation: rest };
  });
}

// Input that arrives for a conversation while its run is active: text the
// user sends meanwhile, and results of background agents. The loop takes it
// at the start of its next turn, so nothing cuts into an answer. Memory only.

import { prefixedId } from "../base/ids";

export interface QueuedInput {
  id: string;
  text: string;
  timestamp: number;
  /** Background-agent results; the loop turns these into system messages. */
  isSystem?: boolean;
}

const queues = new Map<string, QueuedInput[]>();

/** Queues trimmed text; blank text is ignored. */
export function enqueuePendingInput(conversationId: string, text: string, isSystem?: boolean): void {
  const trimmed = text.trim();
  if (!trimmed) return;
  const item: QueuedInput = { id: prefixedId("qi-"), text: trimmed, timestamp: Date.now() };
  if (isSystem) item.isSystem = true;
  const queue = queues.get(conversationId);
  if (queue) queue.push(item);
  else queues.set(conversationId, [item]);
}

/** Every queued entry of the conversation, in arrival order; the queue is emptied. */
export function takePendingInput(conversationId: string): QueuedInput[] {
  const queue = queues.get(conversationId) ?? [];
  queues.delete(conversationId);
  return queue;
}

export function hasPendingInput(conversationId: string): boolean {
  return (queues.get(conversationId)?.length ?? 0) > 0;
}

export function clearPendingInput(conversationId: string): void {
  queues.delete(conversationId);
}

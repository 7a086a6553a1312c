// Input that arrives for a conversation while its run is active: text the
// user sends meanwhile, and results of background agents. The loop takes it
// at the start of its next turn, so nothing cuts into an answer. What the
// user typed and the run did not read any more is sent when the run ends.
// Memory only: a message that was still waiting at exit keeps its mark in
// the conversation instead.

import { prefixedId } from "../base/ids";

export interface QueuedInput {
  id: string;
  text: string;
  timestamp: number;
  /** Background-agent results; the loop turns these into system messages. */
  isSystem?: boolean;
  /** The user message that shows the text in the conversation. */
  messageId?: string;
}

const queues = new Map<string, QueuedInput[]>();

/** Queues trimmed text; blank text is ignored. */
export function enqueuePendingInput(conversationId: string, text: string, isSystem?: boolean, messageId?: string): void {
  const trimmed = text.trim();
  if (!trimmed) return;
  const item: QueuedInput = { id: prefixedId("qi-"), text: trimmed, timestamp: Date.now() };
  if (isSystem) item.isSystem = true;
  if (messageId !== undefined) item.messageId = messageId;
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

/** Only what the user typed, in arrival order; background results stay queued. */
export function takeUserInput(conversationId: string): QueuedInput[] {
  const queue = queues.get(conversationId) ?? [];
  const typed = queue.filter((item) => !item.isSystem);
  const rest = queue.filter((item) => item.isSystem);
  if (rest.length > 0) queues.set(conversationId, rest);
  else queues.delete(conversationId);
  return typed;
}

export function hasPendingInput(conversationId: string): boolean {
  return (queues.get(conversationId)?.length ?? 0) > 0;
}

export function clearPendingInput(conversationId: string): void {
  queues.delete(conversationId);
}

// Builds, de-duplicates, validates and dispatches notices, and the producers
// the agent, the scheduler, the triggers and the skill proposals call.

import { dispatchNotice } from "./pipeline";
import { NOTICE_DEFAULT_TIER, NOTICE_DEFAULT_TTL_MS, newNoticeId, noticeSchema, type Notice, type NoticeInput } from "./notice";

const DEDUP_WINDOW_MS = 7_200_000;

// dedupKey -> the notice that took it and when the key is free again. Entries
// are only removed when they are looked up after they expired.
const recent = new Map<string, { id: string; expiresAt: number }>();

/** Answers the new notice's id, or null when the key was used within two hours. Throws on an invalid notice. */
export function emitNotice(input: NoticeInput): string | null {
  const now = Date.now();
  const seen = recent.get(input.dedupKey);
  if (seen) {
    if (seen.expiresAt > now) return null;
    recent.delete(input.dedupKey);
  }
  const notice: Notice = noticeSchema.parse({
    id: newNoticeId(now),
    type: input.type,
    tier: input.tier ?? NOTICE_DEFAULT_TIER[input.type],
    source: input.source,
    payload: input.payload,
    dedupKey: input.dedupKey,
    createdAt: now,
    ttl: input.ttl ?? NOTICE_DEFAULT_TTL_MS[input.type],
  });
  recent.set(input.dedupKey, { id: notice.id, expiresAt: now + DEDUP_WINDOW_MS });
  dispatchNotice(notice);
  return notice.id;
}

export function resetNoticeDedup(): void {
  recent.clear();
}

export async function notifyTaskCompleted(conversationTitle: string, conversationId: string): Promise<void> {
  emitNotice({
    type: "task_complete",
    source: "agent",
    payload: { conversationTitle, conversationId },
    dedupKey: `task_complete:${conversationTitle}:${Date.now()}`,
  });
}

export async function notifyTaskError(conversationTitle: string, conversationId: string): Promise<void> {
  emitNotice({
    type: "agent_error",
    source: "agent",
    payload: { conversationTitle, conversationId },
    dedupKey: `agent_error:${conversationTitle}:${Date.now()}`,
  });
}

export async function notifyScheduledTaskCompleted(name: string): Promise<void> {
  emitNotice({ type: "schedule_fired", source: "scheduler", payload: { title: name, outcome: "completed" }, dedupKey: `schedule_complete:${name}:${Date.now()}` });
}

export async function notifyScheduledTaskError(name: string): Promise<void> {
  emitNotice({ type: "agent_error", source: "scheduler", payload: { title: name, outcome: "error" }, dedupKey: `schedule_error:${name}:${Date.now()}` });
}

export async function notifyTriggerCompleted(name: string): Promise<void> {
  emitNotice({ type: "task_complete", source: "core", payload: { title: name, outcome: "completed" }, dedupKey: `trigger_complete:${name}:${Date.now()}` });
}

export async function notifyTriggerError(name: string): Promise<void> {
  emitNotice({ type: "agent_error", source: "core", payload: { title: name, outcome: "error" }, dedupKey: `trigger_error:${name}:${Date.now()}` });
}

/** A "shy" assistant proposes nothing; a "butler" one is more insistent than the rest. */
export async function notifyDraftProposal(name: string, proactivity: string): Promise<void> {
  if (proactivity === "shy") return;
  emitNotice({
    type: "skill_proposal_offer",
    source: "self_evolving",
    payload: { name, proactivity },
    dedupKey: `skill_proposal:${name}`,
    tier: proactivity === "butler" ? "L2" : "L3",
  });
}

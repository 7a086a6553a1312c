// Decides for every notice whether it is shown now, put off into the inbox
// of the notice database or dropped; picks the channels that show it from
// where the user's attention is; writes one audit row per decision; and
// drains the inbox when the user comes back.

import { errorText, invoke } from "../platform";
import { createLogger } from "../base/logger";
import { noticeSchema, type Notice } from "./notice";

const log = createLogger("notice");
const loggers = { "notice:audit": createLogger("notice:audit"), "notice:inbox": createLogger("notice:inbox") };

export interface NoticeContext {
  now: number;
  mainWindowFocused: boolean;
  currentConversationId: string | null;
  /** The full-screen application in front ("unknown" without a name), or null. */
  fullscreenApp: string | null;
}

export type NoticeAction = "allow" | "queue_inbox" | "drop";
export interface NoticeDecision {
  action: NoticeAction;
  reason?: string;
}

export type NoticeChannel = "system_notification" | "menubar" | "sidebar_badge";
export interface NoticeTarget {
  channel: NoticeChannel;
  conversationId?: string;
}

export type NoticeHandler = (notice: Notice, target: NoticeTarget) => unknown;

export interface InboxRow {
  id: number;
  notice_id: string;
  notice_json: string;
  tier: string;
  queued_at: number;
  expires_at: number;
  delivered: boolean | number;
}

const L2_QUOTA = 3;
const L2_WINDOW_MS = 3_600_000;
const INBOX_DEFAULT_TTL_MS = 86_400_000;
const DEFAULT_DRAIN_CAP = 20;

const channels = new Map<NoticeChannel, Set<NoticeHandler>>();
let l2Allowed: number[] = [];

const defaultProvider = (now: number): NoticeContext => ({
  now,
  mainWindowFocused: true,
  currentConversationId: null,
  fullscreenApp: null,
});
let provider: (now: number) => NoticeContext = defaultProvider;

export function registerNoticeChannel(channel: NoticeChannel, handler: NoticeHandler): () => void {
  let set = channels.get(channel);
  if (!set) {
    set = new Set();
    channels.set(channel, set);
  }
  set.add(handler);
  return () => {
    channels.get(channel)?.delete(handler);
  };
}

export function setNoticeContextProvider(next: (now: number) => NoticeContext): void {
  provider = next;
}

function l2QuotaAvailable(now: number): boolean {
  const oldest = now - L2_WINDOW_MS;
  while (l2Allowed.length > 0 && l2Allowed[0]! < oldest) l2Allowed.shift();
  return l2Allowed.length < L2_QUOTA;
}

export function decideNotice(notice: Notice, context: NoticeContext): NoticeDecision {
  if (notice.tier === "L1") return { action: "allow" };
  if (context.fullscreenApp !== null) {
    return { action: notice.tier === "L3" ? "drop" : "queue_inbox", reason: `fullscreen:${context.fullscreenApp}` };
  }
  if (notice.tier === "L2" && !l2QuotaAvailable(context.now)) return { action: "queue_inbox", reason: "l2_quota_exceeded" };
  return { action: "allow" };
}

function conversationOf(notice: Notice): string | null {
  const id = notice.payload.conversationId;
  return typeof id === "string" && id !== "" ? id : null;
}

export function selectNoticeTargets(notice: Notice, context: NoticeContext): NoticeTarget[] {
  if (notice.tier === "L3") return [{ channel: "menubar" }];
  const conversation = conversationOf(notice);
  if (context.mainWindowFocused) {
    if (conversation === null) return [{ channel: "menubar" }];
    if (conversation === context.currentConversationId) return [];
    return [{ channel: "sidebar_badge", conversationId: conversation }];
  }
  return notice.tier === "L1" ? [{ channel: "system_notification" }, { channel: "menubar" }] : [{ channel: "menubar" }];
}

function deliver(notice: Notice, targets: NoticeTarget[]): void {
  for (const target of targets) {
    for (const handler of [...(channels.get(target.channel) ?? [])]) {
      try {
        const result = handler(notice, target);
        if (result instanceof Promise) {
          result.catch((error: unknown) => log.warn(`channel:${target.channel} handler rejected:`, errorText(error)));
        }
      } catch (error) {
        log.warn(`channel:${target.channel} handler threw:`, errorText(error));
      }
    }
  }
}

/** A background native call: its failure is logged twice (the command, then what it meant) and dropped. */
function background(module: keyof typeof loggers, command: string, args: Record<string, unknown>, meaning: string): void {
  let pending: Promise<unknown>;
  try {
    pending = invoke(command, args);
  } catch (error) {
    pending = Promise.reject(error);
  }
  pending.catch((error: unknown) => {
    loggers[module].warn(`${command} failed:`, errorText(error));
    loggers[module].warn(`${meaning} failed:`, errorText(error));
  });
}

function audit(notice: Notice, decision: NoticeDecision, targets: NoticeTarget[]): void {
  background("notice:audit", "notice_audit_insert", {
    entry: {
      notice_id: notice.id,
      type: notice.type,
      tier: notice.tier,
      source: notice.source,
      decision: decision.action,
      reason: decision.reason ?? null,
      delivered_to: targets.map((t) => t.channel),
      timestamp: notice.createdAt,
    },
  }, "insert");
}

function queue(notice: Notice): void {
  background("notice:inbox", "notice_inbox_insert", {
    entry: {
      notice_id: notice.id,
      notice_json: JSON.stringify(notice),
      tier: notice.tier,
      queued_at: notice.createdAt,
      expires_at: notice.createdAt + (notice.ttl ?? INBOX_DEFAULT_TTL_MS),
    },
  }, "queue");
}

export function dispatchNotice(notice: Notice): { decision: NoticeDecision; targets: NoticeTarget[] } {
  const context = provider(notice.createdAt);
  const decision = decideNotice(notice, context);
  let targets: NoticeTarget[] = [];
  if (decision.action === "queue_inbox") {
    queue(notice);
    // Counted at once on the tray (and the conversation's badge), and shown again when the inbox drains.
    targets = [{ channel: "menubar" }];
    const conversation = conversationOf(notice);
    if (conversation !== null) targets.push({ channel: "sidebar_badge", conversationId: conversation });
    deliver(notice, targets);
  } else if (decision.action === "allow") {
    if (notice.tier === "L2") l2Allowed.push(notice.createdAt);
    targets = selectNoticeTargets(notice, context);
    deliver(notice, targets);
  }
  audit(notice, decision, targets);
  return { decision, targets };
}

/** Delivers what waits in the inbox for this context; answers how many notices went out. */
export async function drainNoticeInbox(context: NoticeContext, options: { cap?: number } = {}): Promise<number> {
  const cap = options.cap ?? DEFAULT_DRAIN_CAP;
  let rows: InboxRow[];
  try {
    rows = await invoke<InboxRow[]>("notice_inbox_pending", { now: Date.now() });
  } catch {
    return 0;
  }
  let delivered = 0;
  for (const row of rows) {
    if (delivered >= cap) break;
    if (row.expires_at < context.now) continue;
    let notice: Notice;
    try {
      notice = noticeSchema.parse(JSON.parse(row.notice_json));
    } catch {
      continue; // left in the inbox
    }
    const targets = selectNoticeTargets(notice, context);
    if (targets.length === 0) continue;
    deliver(notice, targets);
    background("notice:inbox", "notice_inbox_mark_delivered", { noticeId: notice.id }, "mark delivered");
    delivered += 1;
  }
  return delivered;
}

/** Forgets the channels, the quota and the context provider (tests). */
export function resetNoticePipeline(): void {
  channels.clear();
  l2Allowed = [];
  provider = defaultProvider;
}

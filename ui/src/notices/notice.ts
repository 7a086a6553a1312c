// The notice record shared by every producer and channel, its types with
// their default urgency and lifetime, and the titles of system notifications.

import { z } from "../base/zod";

export const NOTICE_TYPES = [
  "meeting_prep",
  "permission_request",
  "user_input_needed",
  "agent_error",
  "schedule_fired",
  "task_complete",
  "skill_proposal_offer",
  "skill_draft_ready",
  "skill_patch",
  "stuck_detection",
  "im_inbound",
  "update_available",
  "context_resume",
  "deep_focus_enter",
  "deep_focus_exit",
] as const;

export type NoticeType = (typeof NOTICE_TYPES)[number];
export type NoticeTier = "L1" | "L2" | "L3";
export const NOTICE_SOURCES = ["behavior", "self_evolving", "scheduler", "im", "agent", "core"] as const;
export type NoticeSource = (typeof NOTICE_SOURCES)[number];

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;

export const NOTICE_DEFAULT_TIER: Readonly<Record<NoticeType, NoticeTier>> = {
  meeting_prep: "L1",
  permission_request: "L1",
  user_input_needed: "L1",
  agent_error: "L1",
  schedule_fired: "L1",
  task_complete: "L1",
  skill_proposal_offer: "L2",
  skill_draft_ready: "L2",
  skill_patch: "L2",
  stuck_detection: "L2",
  im_inbound: "L2",
  update_available: "L2",
  context_resume: "L3",
  deep_focus_enter: "L3",
  deep_focus_exit: "L3",
};

/** Zero is a real lifetime: such a notice is gone the moment it is queued. */
export const NOTICE_DEFAULT_TTL_MS: Readonly<Record<NoticeType, number>> = {
  meeting_prep: 15 * MINUTE,
  permission_request: 0,
  user_input_needed: 0,
  agent_error: 6 * HOUR,
  schedule_fired: HOUR,
  task_complete: 6 * HOUR,
  skill_proposal_offer: 24 * HOUR,
  skill_draft_ready: 24 * HOUR,
  skill_patch: 24 * HOUR,
  stuck_detection: 30 * MINUTE,
  im_inbound: 0,
  update_available: 7 * 24 * HOUR,
  context_resume: 10 * MINUTE,
  deep_focus_enter: 10 * MINUTE,
  deep_focus_exit: 10 * MINUTE,
};

export const NOTICE_TITLES: Readonly<Partial<Record<NoticeType, string>>> = {
  task_complete: "塔沃AI完成啦！",
  agent_error: "哎呀出错了",
  schedule_fired: "定时任务触发",
  permission_request: "需要你的确认",
  user_input_needed: "需要你的输入",
  meeting_prep: "会议准备就绪",
  skill_proposal_offer: "塔沃AI想存一个技能",
  skill_draft_ready: "技能草稿就绪",
  im_inbound: "收到新消息",
  update_available: "有新版本可用",
};
export const DEFAULT_NOTICE_TITLE = "Tarvolen AI";

const nonNegativeInt = z.number().int().nonnegative();

export const noticeSchema = z.object({
  id: z.string().min(1),
  type: z.enum(NOTICE_TYPES),
  tier: z.enum(["L1", "L2", "L3"]),
  source: z.enum(NOTICE_SOURCES),
  payload: z.record(z.string(), z.unknown()),
  dedupKey: z.string().min(1),
  createdAt: nonNegativeInt,
  ttl: nonNegativeInt.optional(),
});

export type Notice = z.infer<typeof noticeSchema>;

export interface NoticeInput {
  type: NoticeType;
  source: NoticeSource;
  payload: Record<string, unknown>;
  dedupKey: string;
  tier?: NoticeTier;
  ttl?: number;
}

/** "ntc_", the time in base 36, then up to six base-36 digits of a random fraction. */
export function newNoticeId(now: number): string {
  const fraction = Math.random().toString(36).split(".")[1] ?? "";
  return `ntc_${now.toString(36)}${fraction.slice(0, 6)}`;
}

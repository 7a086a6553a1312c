import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import { useChatStore } from "../conversations/chatStore";
import {
  emitNotice,
  drainNoticeInbox,
  initMenubarNoticeChannel,
  initNotifications,
  initSidebarBadgeChannel,
  notifyDraftProposal,
  registerNoticeChannel,
  registerSystemNoticeChannels,
  resetNoticeChannelStores,
  resetNoticeContext,
  resetNoticeDedup,
  resetNoticePipeline,
  resetSystemNoticeChannel,
  runNoticeInboxDrain,
  setMainWindowFocused,
  setNoticeContextProvider,
  noticeContextSnapshot,
  useMenubarNoticeStore,
  useNoticeBadgeStore,
  warmNoticeContext,
  type InboxRow,
  type NoticeInput,
} from ".";

const T0 = Date.UTC(2026, 0, 5, 9, 0, 0);
const HOUR = 3_600_000;

let fake: FakePlatform;
let inbox: InboxRow[];
let audits: Record<string, unknown>[];

/** The notice database as the native side keeps it: rows in, pending rows out. */
function installNoticeDb(): void {
  inbox = [];
  audits = [];
  fake.handle("notice_audit_insert", (args) => {
    audits.push(args.entry as Record<string, unknown>);
    return null;
  });
  fake.handle("notice_inbox_insert", (args) => {
    const entry = args.entry as Omit<InboxRow, "id" | "delivered">;
    inbox.push({ ...entry, id: inbox.length + 1, delivered: false });
    return null;
  });
  fake.handle("notice_inbox_pending", (args) =>
    inbox.filter((r) => !r.delivered && r.expires_at > (args.now as number)).sort((a, b) => a.queued_at - b.queued_at),
  );
  fake.handle("notice_inbox_mark_delivered", (args) => {
    for (const row of inbox) if (row.notice_id === args.noticeId) row.delivered = true;
    return null;
  });
}

const trayCounts = () => fake.callsTo("update_tray_notice_count").map((a) => a?.count);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const l2 = (key: string, extra: Partial<NoticeInput> = {}): NoticeInput => ({ type: "update_available", source: "core", payload: {}, dedupKey: key, ...extra });

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(T0);
  fake = createFakePlatform().install();
  installNoticeDb();
  resetNoticePipeline();
  resetNoticeDedup();
  resetNoticeContext();
  resetNoticeChannelStores();
  resetSystemNoticeChannel();
  useChatStore.setState({ activeConversationId: null });
  setNoticeContextProvider(noticeContextSnapshot);
  initSidebarBadgeChannel();
  initMenubarNoticeChannel();
  registerSystemNoticeChannels();
  await initNotifications();
});

afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("emitNotice", async () => {
  it("suppresses a repeated key for two hours to the millisecond", async () => {
    expect(emitNotice(l2("k"))).toMatch(/^ntc_[0-9a-z]+$/);
    vi.setSystemTime(T0 + 1);
    expect(emitNotice(l2("k"))).toBeNull();
    vi.setSystemTime(T0 + 7_200_000);
    expect(emitNotice(l2("k"))).not.toBeNull();
    // The suppressed one left no trace: two dispatches, two audit rows.
    await settle();
    expect(audits).toHaveLength(2);
  });

  it("fills the type's tier and lifetime, keeping a given zero", async () => {
    emitNotice({ type: "permission_request", source: "agent", payload: {}, dedupKey: "p" });
    emitNotice({ type: "task_complete", source: "agent", payload: {}, dedupKey: "t", ttl: 0 });
    setMainWindowFocused(false);
    emitNotice({ type: "stuck_detection", source: "agent", payload: {}, dedupKey: "s", tier: "L3" });
    await settle();
    expect(audits.map((a) => [a.type, a.tier])).toEqual([
      ["permission_request", "L1"],
      ["task_complete", "L1"],
      ["stuck_detection", "L3"],
    ]);
  });

  it.each([
    ["an unknown type", { type: "coffee_ready" }],
    ["an unknown tier", { tier: "L4" }],
    ["an unknown source", { source: "elsewhere" }],
    ["an empty key", { dedupKey: "" }],
  ])("throws on %s and leaves the key free", async (_what, change) => {
    const input = { ...l2("bad"), ...change } as NoticeInput;
    expect(() => emitNotice(input)).toThrow();
    await settle();
    expect(audits).toEqual([]);
    if (input.dedupKey) expect(emitNotice(l2(input.dedupKey))).not.toBeNull();
  });

  it.each([
    ["shy", null],
    ["companion", "L3"],
    ["butler", "L2"],
  ])("a skill proposal from a %s assistant is %s, once per name", async (proactivity, tier) => {
    await notifyDraftProposal("weekly-report", proactivity);
    await notifyDraftProposal("weekly-report", proactivity);
    await settle();
    expect(audits.map((a) => a.tier)).toEqual(tier ? [tier] : []);
  });
});

describe("pipeline", async () => {
  it("shows three L2 notices an hour and queues the fourth, which the tray counts at once", async () => {
    setMainWindowFocused(false);
    for (let i = 0; i < 4; i++) {
      vi.setSystemTime(T0 + i * 1000);
      emitNotice(l2(`v${i}`));
    }
    await settle();
    expect(trayCounts()).toEqual([1, 2, 3, 4]);
    await settle();
    expect(audits.map((a) => [a.decision, a.reason, a.delivered_to])).toEqual([
      ["allow", null, ["menubar"]],
      ["allow", null, ["menubar"]],
      ["allow", null, ["menubar"]],
      ["queue_inbox", "l2_quota_exceeded", ["menubar"]],
    ]);
    expect(inbox).toHaveLength(1);
    expect(inbox[0]).toMatchObject({ tier: "L2", queued_at: T0 + 3000, expires_at: T0 + 3000 + 7 * 24 * HOUR });
    expect(JSON.parse(inbox[0]!.notice_json)).toMatchObject({ dedupKey: "v3", type: "update_available" });
  });

  it("frees a quota place one hour and one millisecond after it was used", async () => {
    for (let i = 0; i < 3; i++) emitNotice(l2(`a${i}`));
    vi.setSystemTime(T0 + HOUR);
    emitNotice(l2("b1"));
    vi.setSystemTime(T0 + HOUR + 1);
    emitNotice(l2("b2"));
    await settle();
    expect(audits.slice(3).map((a) => a.decision)).toEqual(["queue_inbox", "allow"]);
  });

  it("with a full-screen application found at start: L1 shown, L2 queued, L3 dropped", async () => {
    fake.handle("check_fullscreen", { is_fullscreen: true, app_name: "Keynote" });
    await warmNoticeContext();
    emitNotice({ type: "agent_error", source: "agent", payload: {}, dedupKey: "e" });
    emitNotice(l2("u"));
    emitNotice({ type: "context_resume", source: "behavior", payload: {}, dedupKey: "c" });
    await settle();
    expect(audits.map((a) => [a.decision, a.reason, a.delivered_to])).toEqual([
      ["allow", null, ["menubar"]],
      ["queue_inbox", "fullscreen:Keynote", ["menubar"]],
      ["drop", "fullscreen:Keynote", []],
    ]);
  });

  it("counts a failing full-screen query as none", async () => {
    fake.fail("check_fullscreen", "Command check_fullscreen not found");
    await warmNoticeContext();
    emitNotice({ type: "context_resume", source: "behavior", payload: {}, dedupKey: "c" });
    await settle();
    expect(audits[0]).toMatchObject({ decision: "allow" });
  });

  it("raises a system notification then the tray count for an urgent notice while the window is away", async () => {
    setMainWindowFocused(false);
    emitNotice({ type: "task_complete", source: "agent", payload: { title: "", conversationTitle: "周报", conversationId: "c1" }, dedupKey: "t" });
    await settle();
    expect(fake.desktop.notifications).toEqual([{ title: "塔沃AI完成啦！", body: "「周报」" }]);
    await settle();
    expect(audits[0]!.delivered_to).toEqual(["system_notification", "menubar"]);
    expect(trayCounts()).toEqual([1]);
  });

  it("without notification permission still counts on the tray", async () => {
    resetSystemNoticeChannel();
    fake.handle("plugin:notification|is_permission_granted", false);
    fake.handle("plugin:notification|request_permission", "denied");
    expect(await initNotifications()).toBe(false);
    registerSystemNoticeChannels();
    setMainWindowFocused(false);
    emitNotice({ type: "agent_error", source: "agent", payload: { name: "x" }, dedupKey: "e" });
    await settle();
    expect(fake.desktop.notifications).toEqual([]);
    expect(trayCounts()).toEqual([1]);
  });

  it("routes by the conversation on screen while the window has focus", async () => {
    useChatStore.setState({ activeConversationId: "on-screen" });
    emitNotice({ type: "task_complete", source: "agent", payload: { conversationId: "on-screen" }, dedupKey: "a" });
    emitNotice({ type: "task_complete", source: "agent", payload: { conversationId: "other" }, dedupKey: "b" });
    emitNotice({ type: "task_complete", source: "agent", payload: {}, dedupKey: "c" });
    await settle();
    expect(audits.map((a) => a.delivered_to)).toEqual([[], ["sidebar_badge"], ["menubar"]]);
    expect(useNoticeBadgeStore.getState().counts).toEqual({ other: 1 });
  });

  it("keeps delivering when one handler throws and another rejects", async () => {
    const seen: string[] = [];
    registerNoticeChannel("menubar", async () => {
      throw new Error("broken");
    });
    registerNoticeChannel("menubar", () => Promise.reject(new Error("late")));
    registerNoticeChannel("menubar", (n) => void seen.push(n.dedupKey));
    vi.spyOn(console, "warn").mockImplementation(() => {});
    emitNotice(l2("x"));
    await settle();
    expect(seen).toEqual(["x"]);
    expect(useMenubarNoticeStore.getState().notices).toHaveLength(1);
  });

  it("goes on deciding and delivering when the notice database is missing", async () => {
    for (const cmd of ["notice_audit_insert", "notice_inbox_insert", "notice_inbox_pending"]) fake.fail(cmd, "Notice DB not initialized");
    vi.spyOn(console, "warn").mockImplementation(() => {});
    setMainWindowFocused(false);
    for (let i = 0; i < 4; i++) emitNotice(l2(`n${i}`));
    expect(useMenubarNoticeStore.getState().notices).toHaveLength(4);
    expect(await drainNoticeInbox(noticeContextSnapshot(Date.now()))).toBe(0);
  });

  it("keeps the newest fifty on the tray list", async () => {
    setMainWindowFocused(false);
    for (let i = 0; i < 51; i++) emitNotice({ type: "context_resume", source: "behavior", payload: {}, dedupKey: `c${i}` });
    await settle();
    const list = useMenubarNoticeStore.getState().notices;
    expect(list).toHaveLength(50);
    expect(trayCounts().at(-1)).toBe(50);
    useMenubarNoticeStore.getState().dismissAll();
    expect(trayCounts().at(-1)).toBe(0);
  });
});

describe("inbox drain", async () => {
  const queueRow = (n: number, notice: Record<string, unknown>, expiresAt = T0 + HOUR) =>
    inbox.push({ id: inbox.length + 1, notice_id: `q${n}`, notice_json: JSON.stringify(notice), tier: "L2", queued_at: T0 - 1000 + n, expires_at: expiresAt, delivered: false });
  const stored = (n: number, extra: Record<string, unknown> = {}) => ({
    id: `q${n}`, type: "update_available", tier: "L2", source: "core", payload: {}, dedupKey: `q${n}`, createdAt: T0 - 1000 + n, ...extra,
  });

  it("delivers the twenty oldest and leaves the rest for the next drain", async () => {
    for (let n = 0; n < 25; n++) queueRow(n, stored(n));
    const context = { now: T0, mainWindowFocused: false, currentConversationId: null, fullscreenApp: null };
    expect(await drainNoticeInbox(context)).toBe(20);
    await settle();
    expect(inbox.filter((r) => r.delivered).map((r) => r.notice_id)).toEqual(Array.from({ length: 20 }, (_, n) => `q${n}`));
    expect(await drainNoticeInbox(context)).toBe(5);
    // The drain takes no decisions: no audit rows.
    await settle();
    expect(audits).toEqual([]);
  });

  it("skips rows that do not parse and keeps those with no target", async () => {
    inbox.push({ id: 1, notice_id: "broken", notice_json: "{not json", tier: "L2", queued_at: T0, expires_at: T0 + HOUR, delivered: false });
    queueRow(2, stored(2, { payload: { conversationId: "on-screen" } }));
    queueRow(3, stored(3));
    useChatStore.setState({ activeConversationId: "on-screen" });
    expect(await drainNoticeInbox(noticeContextSnapshot(T0))).toBe(1);
    await settle();
    expect(inbox.map((r) => [r.notice_id, r.delivered])).toEqual([["broken", false], ["q2", false], ["q3", true]]);
  });

  it("never brings back a queued notice whose lifetime was zero", async () => {
    fake.handle("check_fullscreen", { is_fullscreen: true, app_name: null });
    await warmNoticeContext();
    emitNotice({ type: "im_inbound", source: "im", payload: {}, dedupKey: "m" });
    await settle();
    expect(audits[0]).toMatchObject({ decision: "queue_inbox", reason: "fullscreen:unknown" });
    expect(await drainNoticeInbox({ now: T0, mainWindowFocused: false, currentConversationId: null, fullscreenApp: null })).toBe(0);
  });

  it("at start-up waits while a full-screen application is in front; a focus gain drains", async () => {
    queueRow(1, stored(1));
    fake.handle("check_fullscreen", { is_fullscreen: true, app_name: "Zoom" });
    await runNoticeInboxDrain(false);
    expect(inbox[0]!.delivered).toBe(false);
    useMenubarNoticeStore.getState().dismissAll();
    await runNoticeInboxDrain(true);
    await settle();
    expect(inbox[0]!.delivered).toBe(true);
    expect(useMenubarNoticeStore.getState().notices.map((n) => n.id)).toEqual(["q1"]);
  });
});

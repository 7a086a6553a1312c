// The scheduler: which tasks a tick starts, how an unattended run answers
// the questions it would put to the user, what each ending records and
// shows, and the push of a result to a channel's chats (over loopback to the
// recording IM server). The agent run is a stand-in the test finishes.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useChatStore } from "../../conversations/chatStore";
import { runAgentLoop, type AgentRunOptions, type AgentRunResult } from "../../agent/loop/agentLoop";
import { grantPermission } from "../../agent/tools/permissionStore";
import { hasPathGrant, resetPathGuard } from "../../skills/pathGuard";
import { getRecentLogs } from "../../base/logger";
import { useToastStore } from "../../base/toastStore";
import { setLocaleSetting } from "../../settings";
import { notifyScheduledTaskCompleted, notifyScheduledTaskError } from "../../notices";
import { startChannelHarness, type ChannelHarness } from "../../channels/testing";
import { useIMChannelStore } from "../../channels";
import { inTimeZone, resetAutomationStores } from "../testing";
import { SchedulerEngine, TICK_MS } from "./schedulerEngine";
import { useScheduleStore } from "./scheduleStore";
import type { NewScheduledTask } from "./types";

vi.mock("../../agent/loop/agentLoop", () => ({ runAgentLoop: vi.fn() }));
vi.mock("../../notices", async (original) => ({
  ...(await original<typeof import("../../notices")>()),
  notifyScheduledTaskCompleted: vi.fn(async () => undefined),
  notifyScheduledTaskError: vi.fn(async () => undefined),
}));

inTimeZone();

const run = vi.mocked(runAgentLoop);
let h: ChannelHarness;
let engine: SchedulerEngine;
/** Runs held open: finish one with its result. */
let held: { conversationId: string; input: string; options: AgentRunOptions; finish: (result: AgentRunResult) => void }[];

const store = () => useScheduleStore.getState();
const toasts = () => useToastStore.getState().toasts.map(({ type, title, message }) => ({ type, title, ...(message !== undefined && { message }) }));
const logs = () => getRecentLogs({ module: "Scheduler" }).map((e) => e.message);
const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

function answer(conversationId: string, text: string): void {
  useChatStore.getState().addMessage(conversationId, { id: `a-${Math.random()}`, role: "assistant", content: text, timestamp: Date.now() });
}

function addTask(fields: Partial<NewScheduledTask> = {}): string {
  return store().createTask({ name: "晨报", prompt: "总结收件箱", schedule: { frequency: "daily", time: { hour: 9, minute: 0 } }, ...fields });
}

const due = (id: string) => useScheduleStore.setState((s) => void (s.tasks[id]!.nextRunAt = Date.now() - 1));

beforeEach(async () => {
  h = await startChannelHarness();
  vi.useFakeTimers({ toFake: ["Date", "setInterval", "clearInterval"] });
  vi.setSystemTime(new Date(2025, 2, 15, 9, 0, 5));
  setLocaleSetting("en-US");
  resetAutomationStores();
  resetPathGuard();
  useToastStore.setState({ toasts: [] });
  useChatStore.setState({ conversations: {}, conversationIndex: {}, activeConversationId: "open-one" });
  engine = new SchedulerEngine();
  held = [];
  vi.mocked(notifyScheduledTaskCompleted).mockClear();
  vi.mocked(notifyScheduledTaskError).mockClear();
  run.mockReset();
  run.mockImplementation(
    (conversationId, input, options = {}) =>
      new Promise<AgentRunResult>((resolve) => held.push({ conversationId, input, options, finish: resolve })),
  );
});

afterEach(async () => {
  engine.stop();
  vi.useRealTimers();
  await h.dispose();
});

describe("ticks", () => {
  it("starts each due active task once, at start and every minute after, while it is not running", async () => {
    const dueId = addTask({ name: "due" });
    const paused = addTask({ name: "paused" });
    const manual = addTask({ name: "manual", schedule: { frequency: "manual" } });
    due(dueId);
    due(paused);
    store().pauseTask(paused);
    expect(store().tasks[manual]!.nextRunAt).toBeUndefined();

    engine.start();
    expect(run).toHaveBeenCalledTimes(1);
    expect(engine.isTaskRunning(dueId)).toBe(true);
    // Still due while it runs: the next tick leaves it alone.
    vi.advanceTimersByTime(TICK_MS);
    expect(run).toHaveBeenCalledTimes(1);

    answer(held[0]!.conversationId, "done");
    held[0]!.finish({ reason: "completed" });
    await flush();
    expect(engine.isTaskRunning(dueId)).toBe(false);
    expect(store().tasks[dueId]!.runs[0]).toMatchObject({ status: "completed" });
    expect(store().tasks[dueId]!.nextRunAt).toBe(new Date(2025, 2, 16, 9, 0).getTime());
    vi.advanceTimersByTime(TICK_MS);
    expect(run).toHaveBeenCalledTimes(1);
    expect(logs()).toEqual(expect.arrayContaining(["Engine started", "Executing task: due (" + dueId + ")", "Task completed: due"]));
  });

  it("runs in a conversation of its own, marked with the task and not shown, with the skill before the prompt", async () => {
    const id = addTask({ skillName: "inbox", workspacePath: "/home/tester/mail", projectId: "p1" });
    due(id);
    engine.tick();
    const { conversationId, input } = held[0]!;
    expect(input).toBe("/inbox 总结收件箱");
    const entry = useChatStore.getState().conversationIndex[conversationId]!;
    expect(entry).toMatchObject({ title: "[定时] 晨报 - 03/15 09:00", scheduledTaskId: id, projectId: "p1", workspacePath: "/home/tester/mail" });
    expect(useChatStore.getState().activeConversationId).toBe("open-one");
    expect(store().tasks[id]!.runs[0]).toMatchObject({ conversationId, status: "running" });
    expect(store().tasks[id]!.lastRunAt).toBe(Date.now());
  });
});

describe("unattended answers", () => {
  it("refuses every command and allows only file access the user's grants already cover", async () => {
    grantPermission("/home/tester/reports", ["read", "write"], "always");
    const id = addTask();
    void engine.runNow(id);
    const { commandConfirmCallback, filePermissionCallback } = held[0]!.options;
    expect(await commandConfirmCallback!({ command: "rm -rf build", level: "danger", reason: "deletes" })).toBe(false);
    expect(await filePermissionCallback!({ path: "/home/tester/reports/q1", capability: "write", toolName: "write_file" })).toBe(true);
    expect(hasPathGrant("/home/tester/reports/q1/x.md", "write")).toBe(true);
    expect(await filePermissionCallback!({ path: "/home/tester/secret", capability: "read", toolName: "read_file" })).toBe(false);
    expect(logs()).toEqual(
      expect.arrayContaining(["Auto-denied dangerous command: rm -rf build", "Auto-denied file access: /home/tester/secret (read)"]),
    );
  });
});

describe("endings", () => {
  it.each<[string, AgentRunResult | Error, { status: string; error?: string }, object, "completed" | "error" | null]>([
    ["completed", { reason: "completed" }, { status: "completed" }, { type: "success", title: 'Task "晨报" completed' }, "completed"],
    ["cancelled", { reason: "aborted" }, { status: "error", error: "Task was cancelled" }, { type: "info", title: 'Task "晨报" completed' }, null],
    ["failed", { reason: "error", error: "x".repeat(150) }, { status: "error", error: "x".repeat(150) }, { type: "error", title: 'Task "晨报" failed', message: "x".repeat(100) }, "error"],
    ["failed without a text", { reason: "error" }, { status: "error", error: "Unknown error" }, { type: "error", title: 'Task "晨报" failed', message: "Unknown error" }, "error"],
    ["thrown", new Error("loop exploded"), { status: "error", error: "loop exploded" }, { type: "error", title: 'Task "晨报" failed', message: "loop exploded" }, "error"],
  ])("%s: records the run, shows a toast and raises the notice it should", async (_name, ending, expectedRun, toast, notice) => {
    const id = addTask();
    const finished = engine.runNow(id);
    if (ending instanceof Error) held[0]!.finish(Promise.reject(ending) as unknown as AgentRunResult);
    else held[0]!.finish(ending);
    await finished;
    expect(store().tasks[id]!.runs[0]).toMatchObject({ ...expectedRun, completedAt: Date.now() });
    expect(toasts()).toEqual([toast]);
    expect(vi.mocked(notifyScheduledTaskCompleted).mock.calls).toEqual(notice === "completed" ? [["晨报"]] : []);
    expect(vi.mocked(notifyScheduledTaskError).mock.calls).toEqual(notice === "error" ? [["晨报"]] : []);
    expect(engine.isTaskRunning(id)).toBe(false);
  });

  it("runs a paused or manual task by hand, once at a time, and says so otherwise", async () => {
    const id = addTask({ schedule: { frequency: "manual" } });
    store().pauseTask(id);
    const first = engine.runNow(id);
    expect(run).toHaveBeenCalledTimes(1);
    await engine.runNow(id);
    engine.tick();
    expect(run).toHaveBeenCalledTimes(1);
    held[0]!.finish({ reason: "completed" });
    await first;
    await engine.runNow("gone");
    expect(logs()).toEqual(expect.arrayContaining([`Task already running: ${id}`, "Task not found: gone"]));
    expect(store().tasks[id]!.totalRuns).toBe(1);
  });
});

describe("pushing the result to a channel", () => {
  const channel = () => useIMChannelStore.getState().addChannel({ platform: "feishu", name: "研发群", appId: "cli_1", appSecret: "s-1" });

  it("sends the last answer to each listed chat and user at once", async () => {
    const id = addTask({ outputChannelId: channel(), outputChatIds: " oc_a, ,oc_b ", outputUserIds: "ou_1" });
    const finished = engine.runNow(id);
    answer(held[0]!.conversationId, "今日要点：三封待回复");
    held[0]!.finish({ reason: "completed" });
    await finished;
    const sends = h.to("/open-apis/im/v1/messages");
    expect(sends.map((r) => [r.query, JSON.parse(r.body).receive_id])).toEqual([
      ["?receive_id_type=chat_id", "oc_a"],
      ["?receive_id_type=chat_id", "oc_b"],
      ["?receive_id_type=open_id", "ou_1"],
    ]);
    const card = JSON.parse(JSON.parse(sends[0]!.body).content);
    expect(JSON.stringify(card)).toContain("今日要点：三封待回复");
    expect(JSON.stringify(card)).toContain("Tarvolen AI · 2025/3/15 09:00:05");
    expect(logs()).toContain("Result pushed to 3 target(s): 晨报");
    expect(toasts()).toEqual([{ type: "success", title: 'Task "晨报" completed' }]);
  });

  it("keeps the run completed when a send fails, and says so", async () => {
    const id = addTask({ outputChannelId: channel(), outputChatIds: "oc_a,oc_b" });
    h.server.script("POST", "/open-apis/im/v1/messages", { status: 200, body: { code: 230002, msg: "bot not in chat" } });
    const finished = engine.runNow(id);
    answer(held[0]!.conversationId, "done");
    held[0]!.finish({ reason: "completed" });
    await finished;
    expect(store().tasks[id]!.runs[0]!.status).toBe("completed");
    expect(logs()).toContain("IM push: 1/2 succeeded for 晨报");
    expect(toasts()).toContainEqual({ type: "error", title: 'Task "晨报" completed', message: "Failed to push results to IM channel" });
  });

  it("sends nothing without chat or user ids", async () => {
    const id = addTask({ outputChannelId: channel() });
    const finished = engine.runNow(id);
    held[0]!.finish({ reason: "completed" });
    await finished;
    expect(h.server.requests).toEqual([]);
    expect(logs()).toContain("No chat/user IDs configured for 晨报, skipping push");
  });
});

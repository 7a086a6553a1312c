import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearPendingInput, takePendingInput } from "../../conversations/pendingInput";
import {
  canStartBackgroundAgent,
  completeBackgroundAgent,
  failBackgroundAgent,
  getBackgroundAgentsVersion,
  listBackgroundAgents,
  registerBackgroundAgent,
  removeBackgroundAgent,
  removeConversationAgents,
  resetBackgroundAgents,
  setConversationLookup,
  subscribeBackgroundAgents,
  type BackgroundAgentTask,
} from "./backgroundAgents";
import { abortSubagent, registerSubagent } from "./subagentRegistry";

const START = 1_700_000_000_000;
const task = (taskId: string, conversationId = "c1", extra: Partial<BackgroundAgentTask> = {}): BackgroundAgentTask => ({
  taskId,
  agentName: "researcher",
  task: "look",
  status: "running",
  startTime: START,
  conversationId,
  subagentId: `sub-${taskId}`,
  ...extra,
});

beforeEach(() => {
  vi.useFakeTimers({ now: START });
  setConversationLookup(null);
});
afterEach(() => {
  resetBackgroundAgents();
  clearPendingInput("c1");
  vi.useRealTimers();
});

describe("background agent registry", () => {
  it("allows five running agents per conversation", () => {
    for (let i = 0; i < 5; i++) registerBackgroundAgent(task(`bg-${i}`));
    expect(canStartBackgroundAgent("c1")).toBe(false);
    expect(canStartBackgroundAgent("c2")).toBe(true);
    expect(canStartBackgroundAgent()).toBe(false);
    completeBackgroundAgent("bg-0", "done");
    expect(canStartBackgroundAgent("c1")).toBe(true);
  });

  it("queues the result as system input, cut to 3,000 characters with its facts", () => {
    registerBackgroundAgent(task("bg-1", "c1", { toolCallCount: 4 }));
    vi.setSystemTime(START + 12_400);
    completeBackgroundAgent("bg-1", "r".repeat(5000));

    const [queued] = takePendingInput("c1");
    expect(queued.isSystem).toBe(true);
    expect(queued.text).toBe(
      [
        '<agent-result task-id="bg-1" agent="researcher" status="completed">',
        '<summary>代理 "researcher" 已完成任务，耗时 12s，调用 4 次工具</summary>',
        "<result>",
        `${"r".repeat(3000)}\n...(结果已截断，完整内容共 5000 字符)`,
        "</result>",
        "</agent-result>",
      ].join("\n"),
    );
  });

  it("queues a failure as an error result", () => {
    registerBackgroundAgent(task("bg-1"));
    failBackgroundAgent("bg-1", "model unavailable");
    expect(takePendingInput("c1").map((q) => q.text)).toEqual([
      '<agent-result task-id="bg-1" agent="researcher" status="error">\nError: model unavailable\n</agent-result>',
    ]);
    expect(listBackgroundAgents()[0]).toMatchObject({ status: "error", error: "model unavailable" });
  });

  it("discards the result of a conversation that is gone", () => {
    setConversationLookup((id) => id !== "c1");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    registerBackgroundAgent(task("bg-1"));
    completeBackgroundAgent("bg-1", "late");
    expect(takePendingInput("c1")).toEqual([]);
    expect(warn).toHaveBeenCalledWith("[BackgroundAgentRegistry] Conversation c1 no longer exists, discarding result for agent bg-1");
  });

  it("keeps an ended task listed for 30 seconds", () => {
    const listener = vi.fn();
    subscribeBackgroundAgents(listener);
    registerBackgroundAgent(task("bg-1"));
    completeBackgroundAgent("bg-1", "ok");
    vi.advanceTimersByTime(29_999);
    expect(listBackgroundAgents()).toHaveLength(1);
    const version = getBackgroundAgentsVersion();
    vi.advanceTimersByTime(1);
    expect(listBackgroundAgents()).toHaveLength(0);
    expect(getBackgroundAgentsVersion()).toBe(version + 1);
    expect(listener).toHaveBeenCalledTimes(3);
  });

  it("a task removed by the user delivers nothing when its agent ends later", () => {
    registerBackgroundAgent(task("bg-1"));
    removeBackgroundAgent("bg-1");
    completeBackgroundAgent("bg-1", "late");
    expect(listBackgroundAgents()).toEqual([]);
    expect(takePendingInput("c1")).toEqual([]);
  });

  it("removing a conversation's agents answers the sub-agents still running", () => {
    registerBackgroundAgent(task("bg-1"));
    registerBackgroundAgent(task("bg-2"));
    registerBackgroundAgent(task("bg-3", "c2"));
    completeBackgroundAgent("bg-2", "ok");
    expect(removeConversationAgents("c1")).toEqual(["sub-bg-1"]);
    expect(listBackgroundAgents().map((t) => t.taskId)).toEqual(["bg-3"]);
  });

  it("refuses a task without a conversation", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    registerBackgroundAgent(task("bg-1", ""));
    expect(listBackgroundAgents()).toEqual([]);
    expect(warn).toHaveBeenCalledWith("[BackgroundAgentRegistry] Cannot register agent without conversationId:", "bg-1");
  });
});

describe("running sub-agents", () => {
  it("are stopped with their parent run or alone", () => {
    const parent = new AbortController();
    const first = registerSubagent("a", parent.signal);
    const second = registerSubagent("b", parent.signal);
    expect(abortSubagent(first.subagentId)).toBe(true);
    expect(first.signal.aborted).toBe(true);
    expect(second.signal.aborted).toBe(false);
    expect(abortSubagent(first.subagentId)).toBe(false);
    parent.abort();
    expect(second.signal.aborted).toBe(true);
    const late = registerSubagent("c", parent.signal);
    expect(late.signal.aborted).toBe(true);
  });

  it("forget the parent once cleaned up", () => {
    const parent = new AbortController();
    const child = registerSubagent("a", parent.signal);
    child.cleanup();
    parent.abort();
    expect(child.signal.aborted).toBe(false);
    expect(abortSubagent(child.subagentId)).toBe(false);
  });
});

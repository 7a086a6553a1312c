import { beforeEach, describe, expect, it } from "vitest";
import { chatStoreLinks } from "../../conversations/chatStoreLinks";
import { useExecutionStore } from "./executionStore";
import type { PlannedStep } from "./types";

const store = () => useExecutionStore.getState();

const plan = (...statuses: PlannedStep["status"][]): PlannedStep[] =>
  statuses.map((status, i) => ({ index: i + 1, description: `step ${i + 1}`, status }));

beforeEach(() => {
  useExecutionStore.setState({ executions: {}, activeExecutionId: null, loopIdIndex: {} });
});

describe("planned steps", () => {
  it("keeps a plan once one of its steps has started", () => {
    const { id } = store().createExecution("c", "l");
    store().setPlannedSteps(id, plan("pending", "pending"));
    store().setPlannedSteps(id, plan("pending", "pending", "pending"));
    expect(store().executions[id].plannedSteps).toHaveLength(3);

    store().linkPlannedStep(id, 1, "step-a");
    expect(store().executions[id].plannedSteps[0]).toMatchObject({ status: "running", linkedStepId: "step-a" });
    store().setPlannedSteps(id, plan("pending"));
    expect(store().executions[id].plannedSteps).toHaveLength(3);
  });

  it.each<[string, PlannedStep["status"][], PlannedStep["status"][]]>([
    ["a run that got through part of its plan completes the rest", ["completed", "running", "pending"], ["completed", "completed", "completed"]],
    ["a running step alone completes the rest", ["running", "pending"], ["completed", "completed"]],
    ["an untouched plan stays pending", ["pending", "pending"], ["pending", "pending"]],
    ["errors stay errors", ["error", "completed", "pending"], ["error", "completed", "completed"]],
  ])("on completion %s", (_name, before, after) => {
    const { id } = store().createExecution("c", "l");
    useExecutionStore.setState((s) => {
      s.executions[id].plannedSteps = plan(...before);
    });
    store().completeExecution(id);
    expect(store().executions[id].status).toBe("completed");
    expect(store().executions[id].plannedSteps.map((p) => p.status)).toEqual(after);
  });
});

describe("records", () => {
  it("indexes executions by loop, never evicts a running one, and clears a deleted conversation's", () => {
    const a = store().createExecution("c1", "loop-a");
    const b = store().createExecution("c1", "loop-b");
    const other = store().createExecution("c2", "loop-c");
    expect(store().activeExecutionId).toBe(other.id);
    expect(store().getExecutionByLoopId("loop-b")?.id).toBe(b.id);

    store().evictExecution(a.id);
    expect(store().executions[a.id]).toBeDefined();
    store().cancelExecution(a.id);
    store().evictExecution(a.id);
    expect(store().executions[a.id]).toBeUndefined();
    expect(store().getExecutionByLoopId("loop-a")).toBeUndefined();

    chatStoreLinks().clearExecutions("c1");
    expect(Object.keys(store().executions)).toEqual([other.id]);
    expect(store().loopIdIndex).toEqual({ "loop-c": other.id });
    expect(store().activeExecutionId).toBe(other.id);
    store().clearConversation("c2");
    expect(store().activeExecutionId).toBeNull();
  });

  it("keeps the plan of a conversation's last ended run, and only that one", () => {
    const plan = (description: string) => [{ index: 1, description, status: "pending" as const }];
    const first = store().createExecution("c1", "loop-1");
    store().setPlannedSteps(first.id, plan("Read files"));
    store().addStep(first.id, { id: "s", executionId: first.id, type: "file-read", label: "Read", status: "running", toolName: "read_file", toolInput: {}, source: "agent", detailBlocks: [] });
    store().linkPlannedStep(first.id, 1, "s");
    store().completeExecution(first.id);
    store().evictExecution(first.id);
    expect(store().executions[first.id]?.plannedSteps.map((p) => [p.description, p.status])).toEqual([["Read files", "completed"]]);
    expect(store().executions[first.id]?.steps).toEqual([]);

    // A later run without a plan ends: the earlier plan is not shown as if it were the last run's.
    const second = store().createExecution("c1", "loop-2");
    store().completeExecution(second.id);
    store().evictExecution(second.id);
    expect(Object.values(store().executions).filter((e) => e.conversationId === "c1")).toEqual([]);
  });

  it("times steps and flips a block's expansion", () => {
    const { id } = store().createExecution("c", "l");
    const step = {
      id: "s",
      executionId: id,
      type: "tool" as const,
      label: "x",
      status: "running" as const,
      toolName: "x",
      toolInput: {},
      source: "agent" as const,
      detailBlocks: [{ id: "s-result", stepId: "s", type: "result" as const, label: "r", content: "c", isTruncated: false, isExpanded: false }],
      startTime: Date.now() - 1500,
    };
    store().addStep(id, step);
    store().setStepError(id, "s", "bad");
    const saved = store().executions[id].steps[0];
    expect(saved).toMatchObject({ status: "error", errorMessage: "bad" });
    expect(saved.duration).toBeGreaterThanOrEqual(1.5);
    store().toggleDetailExpanded(id, "s", "s-result");
    expect(store().executions[id].steps[0].detailBlocks[0].isExpanded).toBe(true);
  });
});

import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useChatStore } from "../../../conversations/chatStore";
import { useExecutionStore, type Execution, type PlannedStepStatus } from "../../../agent/execution";
import type { Disk } from "../../../conversations/testing";
import { ProgressSection, latestPlan } from "./ProgressSection";
import { setUpPanelTest, showConversation, tearDownPanelTest } from "./testing";

let disk: Disk;
beforeEach(() => {
  disk = setUpPanelTest();
});
afterEach(() => tearDownPanelTest(disk));

function execution(id: string, conversationId: string, startTime: number, steps: [string, PlannedStepStatus][]): Execution {
  return {
    id,
    conversationId,
    loopId: `loop-${id}`,
    status: "running",
    startTime,
    plannedSteps: steps.map(([description, status], i) => ({ index: i + 1, description, status })),
    steps: [],
  };
}

const setExecutions = (...list: Execution[]) =>
  useExecutionStore.setState({ executions: Object.fromEntries(list.map((e) => [e.id, e])) });

describe("ProgressSection", () => {
  it("shows the plan of the active conversation's latest run, with the completed count", () => {
    showConversation("c1");
    setExecutions(
      execution("old", "c1", 100, [["Old plan", "completed"]]),
      execution("new", "c1", 200, [
        ["Read the brief", "completed"],
        ["Draft the outline", "completed"],
        ["Write the report", "running"],
        ["Check figures", "error"],
        ["Send it", "pending"],
      ]),
      execution("other", "c2", 300, [["Another conversation", "running"]]),
    );
    render(<ProgressSection />);

    expect(screen.getByTestId("progress-count").textContent).toBe("2/5");
    const rows = screen.getAllByTestId("progress-step");
    expect(rows.map((row) => [row.textContent, row.dataset.status])).toEqual([
      ["Read the brief", "completed"],
      ["Draft the outline", "completed"],
      ["Write the report", "running"],
      ["Check figures", "error"],
      ["Send it", "pending"],
    ]);

    fireEvent.click(screen.getByTestId("progress-toggle"));
    expect(screen.queryAllByTestId("progress-step")).toHaveLength(0);
    expect(screen.getByTestId("progress-count").textContent).toBe("2/5");
  });

  it("follows the active conversation, and shows the hint when its run has no plan", () => {
    showConversation("c1");
    setExecutions(execution("a", "c2", 100, [["Elsewhere", "running"]]));
    render(<ProgressSection />);
    expect(screen.getByText("Task progress will appear here")).toBeTruthy();
    expect(screen.queryByTestId("progress-count")).toBeNull();

    act(() => useChatStore.setState({ activeConversationId: "c2" }));
    expect(screen.getByText("Elsewhere")).toBeTruthy();
  });

  it("takes the first run met when two started at the same time", () => {
    const first = execution("first", "c1", 100, [["First", "pending"]]);
    const second = execution("second", "c1", 100, [["Second", "pending"]]);
    expect(latestPlan({ first, second }, "c1").map((s) => s.description)).toEqual(["First"]);
    expect(latestPlan({ first, second }, null)).toEqual([]);
  });
});

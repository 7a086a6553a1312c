import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { registerBackgroundAgent, registerSubagent, updateBackgroundAgentProgress } from "../../agent/loop";
import { resetBackgroundAgents } from "../../agent/loop/backgroundAgents";
import type { FakePlatform } from "../../platform/fake";
import { SubagentStatusBar } from "./ChatBars";
import { setUpChatTest, tearDownChatTest } from "./testing";

let fake: FakePlatform;

beforeEach(() => {
  fake = setUpChatTest();
  vi.useFakeTimers({ toFake: ["Date"] });
});

afterEach(() => {
  vi.useRealTimers();
  resetBackgroundAgents();
  tearDownChatTest(fake);
});

function startAgent(taskId: string, conversationId: string, agentName: string) {
  const sub = registerSubagent(agentName);
  registerBackgroundAgent({ taskId, agentName, task: "t", status: "running", startTime: Date.now(), conversationId, subagentId: sub.subagentId });
  return sub;
}

describe("SubagentStatusBar", () => {
  it("shows the conversation's running background agents live, and its stop button aborts one", () => {
    render(<SubagentStatusBar conversationId="c1" />);
    let researcher!: ReturnType<typeof startAgent>;
    // Started after the bar was first drawn: its time counts from zero, never below.
    act(() => {
      vi.setSystemTime(Date.now() + 5_000);
      researcher = startAgent("bg-1", "c1", "researcher");
      startAgent("bg-2", "c2", "elsewhere");
    });
    expect(screen.getByTestId("subagent-bar").textContent).toContain("researcher0s");
    expect(screen.getByTestId("subagent-bar").textContent).not.toContain("elsewhere");

    act(() => updateBackgroundAgentProgress("bg-1", "web_search", 3));
    expect(screen.getByTestId("subagent-bar").textContent).toContain("web_search (3)");

    fireEvent.click(screen.getByTitle("Stop"));
    expect(researcher.signal.aborted).toBe(true);
    expect(screen.queryByTestId("subagent-bar")).toBeNull();
  });
});

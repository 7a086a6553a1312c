// delegate_to_agent with sub-agents that talk to the fake model server.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useSettingsStore } from "../../settings";
import { agentLoader } from "../../skills";
import { useChatStore } from "../../conversations/chatStore";
import { hasPendingInput, takePendingInput } from "../../conversations/pendingInput";
import { registerLoopContext, unregisterLoopContext } from "../tools/approvals";
import { toolRegistry } from "../tools/registry";
import { listBackgroundAgents, registerBackgroundAgent, resetBackgroundAgents } from "./backgroundAgents";
import { delegateToAgentTool } from "./delegateTool";
import { startLoopHarness, type LoopHarness } from "./testing";

let h: LoopHarness;
let conversationId: string;
let parent: AbortController;

beforeEach(async () => {
  h = await startLoopHarness();
  agentLoader.registerBuiltins();
  toolRegistry.register({ name: "read_file", description: "read", inputSchema: { type: "object", properties: {} }, execute: async () => "content" });
  conversationId = h.newConversation();
  parent = new AbortController();
  registerLoopContext("loop-1", { loopId: "loop-1", conversationId, signal: parent.signal });
});
afterEach(async () => {
  unregisterLoopContext("loop-1");
  toolRegistry.remove("read_file");
  resetBackgroundAgents();
  useSettingsStore.setState({ disabledAgents: [] });
  await h.dispose();
});

const delegate = (input: Record<string, unknown>) => delegateToAgentTool.execute(input, { loopId: "loop-1", conversationId }) as Promise<string>;
const systemOf = (body: unknown) => {
  const system = (body as { system: string | Array<{ text: string }> }).system;
  return Array.isArray(system) ? system.map((b) => b.text).join("") : system;
};

describe("delegate_to_agent", () => {
  it("uses the built-in role when a type is given, even beside an agent name", async () => {
    h.script({ turn: { text: "research result" } });
    expect(await delegate({ type: "research", agent_name: "产品经理", task: "compare prices" })).toBe("research result");
    expect(systemOf(h.bodies()[0])).toMatch(/^你是一个专业的调研助手。/);
    expect(h.bodies()[0].tools!.map((t) => t.name)).toEqual(["read_file"]);
    expect(useChatStore.getState().activeAgentNames).not.toContain("preset-research");
  });

  it.each([
    [{ agent_name: "nobody", task: "t" }, /^Error: 代理 "nobody" 未找到。可用代理: .*产品经理 \(.*也可使用系统角色 type: research, writer, executor$/],
    [{ task: "t" }, /^Error: 必须指定 agent_name（用户代理）或 type（系统角色：research\/writer\/executor）$/],
  ])("refuses %j", async (input, answer) => {
    const text = await delegate(input);
    expect(text).toMatch(answer);
    expect(text).not.toContain("tarvolen (");
    expect(h.server.requests).toHaveLength(0);
  });

  it("refuses an agent the settings disabled", async () => {
    useSettingsStore.setState({ disabledAgents: ["产品经理"] });
    expect(await delegate({ agent_name: "产品经理", task: "t" })).toBe('Error: 代理 "产品经理" 已被停用。');
  });

  it("runs in the background and delivers the result to the conversation", async () => {
    h.script({ turn: { text: "background result" }, delayMs: 50 });
    const task = "t".repeat(150);

    const answer = await delegate({ type: "writer", task, async: true });

    expect(answer).toMatch(new RegExp(`^后台代理 "preset-writer" 已启动 \\(taskId: bg-[0-9a-z]+-[0-9a-z]{4}\\)。任务: ${"t".repeat(100)}\\.\\.\\.。完成后结果会自动回传。$`));
    expect(listBackgroundAgents()).toEqual([expect.objectContaining({ status: "running", conversationId })]);
    await vi.waitFor(() => expect(hasPendingInput(conversationId)).toBe(true));
    const [queued] = takePendingInput(conversationId);
    expect(queued.text).toContain("background result");
    expect(listBackgroundAgents()[0].status).toBe("completed");
  });

  it("refuses a sixth background agent in the same conversation", async () => {
    for (let i = 0; i < 5; i++) {
      registerBackgroundAgent({ taskId: `bg-${i}`, agentName: "x", task: "t", status: "running", startTime: 0, conversationId, subagentId: `s${i}` });
    }
    expect(await delegate({ type: "research", task: "t", async: true })).toBe("Error: 已达到后台代理并发上限 (5)，请等待现有代理完成后再试。");
    expect(h.server.requests).toHaveLength(0);
  });

  it("is cancelled with the run that called it", async () => {
    h.script({ hang: true });
    const waiting = delegate({ type: "executor", task: "long job" });
    await vi.waitFor(() => expect(h.server.requests).toHaveLength(1));
    parent.abort();
    expect(await waiting).toBe("Error: 任务被取消");
  });

  it("is concurrency-safe only when it runs in the background", () => {
    const flag = delegateToAgentTool.isConcurrencySafe as (input: Record<string, unknown>) => boolean;
    expect(flag({ async: true })).toBe(true);
    expect(flag({ async: false })).toBe(false);
    expect(flag({})).toBe(false);
  });
});

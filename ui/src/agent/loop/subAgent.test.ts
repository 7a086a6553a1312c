// The sub-agent loop against the fake model server, with test tools in the
// real registry.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useWorkspaceStore } from "../../skills";
import type { ChatMessage } from "../../conversations/records";
import { toolRegistry } from "../tools/registry";
import { isTruncatedTurn, parentSummary, runSubAgent, SUBAGENT_NO_OUTPUT_TEXT, SUBAGENT_STRIKES_TEXT, type SubAgentProgress } from "./subAgent";
import { startLoopHarness, type LoopHarness } from "./testing";

let h: LoopHarness;
const names = ["read_file", "web_search", "delegate_to_agent", "update_soul"];

beforeEach(async () => {
  h = await startLoopHarness();
  for (const name of names) {
    toolRegistry.register({ name, description: name, inputSchema: { type: "object", properties: {}, required: [] }, execute: async () => `${name} ran` });
  }
});
afterEach(async () => {
  for (const name of names) toolRegistry.remove(name);
  useWorkspaceStore.setState({ currentPath: null });
  await h.dispose();
});

const agent = { name: "helper", systemPrompt: "You are the helper." };
const broken = { turn: { toolCalls: [{ name: "read_file", arguments: '{"path": "/tmp/a' }] } };

describe("runSubAgent", () => {
  it("keeps going after incomplete tool calls and answers with the model's text", async () => {
    h.script(broken, broken, { turn: { text: "Here is the answer." } });
    const progress: SubAgentProgress[] = [];

    const result = await runSubAgent({ agent, task: "find it", onProgress: (event) => progress.push(event) });

    expect(result.text).toBe("Here is the answer.");
    expect(result.toolCallCount).toBe(2);
    expect(h.bodies()).toHaveLength(3);
    // The model is told its call could not be parsed.
    const results = h.bodies()[1].messages[2].content as Array<{ type: string; content: string }>;
    expect(results[0].content).toMatch(/^Error: 工具 "read_file" 的调用参数不是合法 JSON/);
    expect(progress.map((event) => event.type)).toEqual(["tool-start", "tool-end", "turn-complete", "tool-start", "tool-end", "turn-complete"]);
    expect(progress[1]).toMatchObject({ type: "tool-end", toolName: "read_file", error: true });
    expect(progress[2]).toEqual({ type: "turn-complete", turn: 1, totalTurns: 200 });
  });

  it("stops after three truncated turns in a row with the notice", async () => {
    h.script(
      { turn: { text: "looking", toolCalls: [{ name: "read_file", arguments: "{" }] } },
      broken,
      broken,
      { turn: { text: "never asked" } },
    );
    const result = await runSubAgent({ agent, task: "find it" });
    expect(h.bodies()).toHaveLength(3);
    expect(result.text).toBe(`looking\n\n${SUBAGENT_STRIKES_TEXT}`);
  });

  it("answers the no-output text when the model produced nothing", async () => {
    h.script({ turn: { thinking: "hmm", stopReason: "max_tokens" } });
    expect((await runSubAgent({ agent, task: "think" })).text).toBe(SUBAGENT_NO_OUTPUT_TEXT);
  });

  it("offers only the agent's known tools, never delegation or the personality, and builds its prompt", async () => {
    useWorkspaceStore.setState({ currentPath: "/home/tester/project" });
    h.script({ turn: { text: "ok" } });
    const warn = vi.spyOn(console, "warn");

    await runSubAgent({
      agent: { ...agent, tools: ["read_file", "delegate_to_agent", "no_such_tool"], disallowedTools: [] },
      task: "the task",
      context: "some context",
      parentConversationSummary: "用户: earlier",
    });

    const [body] = h.bodies();
    expect(body.tools!.map((t) => t.name)).toEqual(["read_file"]);
    expect(warn.mock.calls.flat().join(" ")).toContain("[subagent:helper] unknown tool names dropped: no_such_tool");
    expect(body.messages).toEqual([{ role: "user", content: [{ type: "text", text: "the task\n\nsome context" }] }]);
    const system = Array.isArray(body.system) ? body.system.map((b) => b.text).join("") : (body.system ?? "");
    expect(system).toMatch(/^You are the helper\.\n\n## 当前时间\n.+\n\n## 当前工作区\n路径: \/home\/tester\/project\n\n## 上级对话背景\n用户: earlier\n\n## 安全规则\n/);
    expect(system).toContain("删除、覆盖文件等高风险操作需通知主代理确认");
  });

  it("answers at once when its signal is already aborted", async () => {
    const controller = new AbortController();
    controller.abort();
    expect((await runSubAgent({ agent, task: "x", signal: controller.signal })).text).toBe("Error: 任务被取消");
    expect(h.server.requests).toHaveLength(0);
  });
});

describe("helpers", () => {
  it("summarises the last ten non-blank messages of the parent, cut and with their tools", () => {
    const messages: ChatMessage[] = [
      { id: "blank", role: "assistant", content: "  ", timestamp: 1 },
      ...Array.from({ length: 11 }, (_, i): ChatMessage => ({ id: `m${i}`, role: i % 2 ? "assistant" : "user", content: `line ${i}`, timestamp: 1 })),
      {
        id: "long",
        role: "assistant",
        content: "x".repeat(301),
        timestamp: 1,
        toolCalls: [
          { id: "a", name: "read_file", input: {}, isExecuting: false },
          { id: "b", name: "web_search", input: {}, isExecuting: false },
        ],
      },
    ];
    const lines = parentSummary(messages).split("\n");
    expect(lines).toHaveLength(10);
    expect(lines[0]).toBe("用户: line 2");
    expect(lines[9]).toBe(`助手: ${"x".repeat(300)}... [使用工具: read_file, web_search]`);
    expect(parentSummary([])).toBe("");
  });

  it.each([
    [[{ input: { _parse_error: "x" } }], "", "tool_use", true],
    [[{ input: { _parse_error: "x" } }, { input: { path: "a" } }], "", "tool_use", false],
    [[], "  ", "max_tokens", true],
    [[], "", "length", true],
    [[], "text", "max_tokens", false],
    [[], "", "end_turn", false],
  ])("isTruncatedTurn(%j, %j, %s) is %s", (toolCalls, turnText, stopReason, expected) => {
    expect(isTruncatedTurn({ toolCalls, turnText, stopReason })).toBe(expected);
  });
});

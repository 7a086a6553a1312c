import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { appDataFor, installDisk, type Disk } from "../../conversations/testing";
import { useSettingsStore } from "../../settings";
import { chatStoreReady, useChatStore } from "../../conversations/chatStore";
import { useExecutionStore, type ExecutionEventRouter } from "../execution";
import type { ToolCallRecord } from "../../conversations/records";
import { FILE_TOOLS, installWriteGuard, resetEditLocks } from "./fileTools";
import { registerLifecycleHook, resetLifecycleHooks } from "../../skills/lifecycleHooks";
import { registerInOrder, toolRegistry } from "./registry";
import { runCommandTool } from "./runCommand";
import { connectTools, resetToolLinks, type PreToolCallEvent } from "./toolLinks";
import { runToolBatch, type BatchToolCall, type ToolBatchRequest } from "./toolExecutor";
import type { ToolDefinition } from "./types";

let disk: Disk;
let conversationId: string;
let routed: Parameters<ExecutionEventRouter["route"]>[0][];
let log: string[];

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function request(calls: BatchToolCall[], extra: Partial<ToolBatchRequest> = {}): ToolBatchRequest {
  return {
    collectedToolCalls: calls,
    toolCallToStepId: new Map(calls.map((c) => [c.id, `step-${c.id}`])),
    conversationId,
    assistantMsgId: "a1",
    loopId: "loop-1",
    abortController: new AbortController(),
    eventRouter: { route: (event) => void routed.push(event) } as ExecutionEventRouter,
    toolContext: { loopId: "loop-1", conversationId, workspacePath: null },
    continueLoop: true,
    ...extra,
  };
}

function toolCalls(): ToolCallRecord[] {
  return useChatStore.getState().conversations[conversationId].messages.find((m) => m.id === "a1")!.toolCalls!;
}

/** A tool that logs when it starts and ends and takes `ms` to answer. */
function timedTool(name: string, ms: number, safe: boolean): ToolDefinition {
  return {
    name,
    description: name,
    inputSchema: { type: "object", properties: { tag: { type: "string" } } },
    isConcurrencySafe: safe,
    async execute(input) {
      log.push(`start ${input.tag}`);
      await sleep(ms);
      log.push(`end ${input.tag}`);
      return `done ${input.tag}`;
    },
  };
}

beforeEach(async () => {
  vi.spyOn(console, "info").mockImplementation(() => undefined);
  disk = installDisk();
  await chatStoreReady;
  routed = [];
  log = [];
  resetEditLocks();
  useSettingsStore.setState({ permissionMode: "autonomous", sandboxEnabled: false });
  connectTools({
    checkReadAccess: async () => ({ allowed: true }),
    checkWriteAccess: async () => ({ allowed: true }),
    checkListAccess: async () => ({ allowed: true }),
  });
  registerInOrder([...FILE_TOOLS, runCommandTool]);
  conversationId = useChatStore.getState().createConversation(null);
  useChatStore.getState().addMessage(conversationId, { id: "a1", role: "assistant", content: "", timestamp: 1, isStreaming: true });
});

afterEach(() => {
  for (const tool of toolRegistry.getAll()) toolRegistry.remove(tool.name);
  resetToolLinks();
  resetLifecycleHooks();
  disk.uninstall();
});

describe("runToolBatch", () => {
  it("runs two edits of one file in one batch one after the other, losing neither", async () => {
    const file = "/home/tester/project/app.txt";
    disk.put(file, "alpha\nbeta\n");
    await runToolBatch(
      request([
        { id: "t1", name: "edit_file", input: { path: file, old_content: "alpha", new_content: "ALPHA" } },
        { id: "t2", name: "edit_file", input: { path: file, old_content: "beta", new_content: "BETA" } },
      ]),
    );
    expect(disk.read(file)).toBe("ALPHA\nBETA\n");
    expect(toolCalls().map((c) => [c.result, c.isExecuting])).toEqual([
      [`Successfully edited ${file}: replaced 1 line(s) with 1 line(s)`, false],
      [`Successfully edited ${file}: replaced 1 line(s) with 1 line(s)`, false],
    ]);
  });

  it("runs calls that may run side by side at once, the others in order", async () => {
    registerInOrder([timedTool("fast_read", 30, true), timedTool("slow_write", 30, false)]);
    await runToolBatch(
      request([
        { id: "t1", name: "slow_write", input: { tag: "w1" } },
        { id: "t2", name: "fast_read", input: { tag: "r1" } },
        { id: "t3", name: "slow_write", input: { tag: "w2" } },
        { id: "t4", name: "fast_read", input: { tag: "r2" } },
      ]),
    );
    expect(log.slice(0, 3).sort()).toEqual(["start r1", "start r2", "start w1"]);
    expect(log.indexOf("start w2")).toBeGreaterThan(log.indexOf("end w1"));
    // Recorded in the model's order whatever the order of ending.
    expect(toolCalls().map((c) => c.result)).toEqual(["done w1", "done r1", "done w2", "done r2"]);
  });

  it("runs a batch of commands one after another", async () => {
    const started: string[] = [];
    disk.fake.handle("run_shell_command", async ({ command }) => {
      started.push(`start ${command}`);
      await sleep(20);
      started.push(`end ${command}`);
      return { stdout: String(command), stderr: "", code: 0 };
    });
    await runToolBatch(
      request([
        { id: "t1", name: "run_command", input: { command: "ls a" } },
        { id: "t2", name: "run_command", input: { command: "ls b" } },
      ]),
    );
    expect(started).toEqual(["start ls a", "end ls a", "start ls b", "end ls b"]);
  });

  it("stops starting commands once the run is cancelled, and ends the wait for the running one at once", async () => {
    const abortController = new AbortController();
    disk.fake.handle("run_shell_command", async () => {
      abortController.abort(new Error("stopped by the user"));
      await sleep(1_000);
      return { stdout: "", stderr: "", code: 0 };
    });
    const begun = Date.now();
    await runToolBatch(
      request(
        [
          { id: "t1", name: "run_command", input: { command: "sleep 1" } },
          { id: "t2", name: "run_command", input: { command: "ls" } },
        ],
        { abortController },
      ),
    );
    expect(Date.now() - begun).toBeLessThan(900);
    expect(toolCalls()).toMatchObject([
      { result: "Error: stopped by the user", isError: false, cancelled: true, isExecuting: false },
      { isExecuting: true },
    ]);
    // The user's stop is not a failure of the tool: the step ends as stopped, not in error.
    expect(routed).toEqual([{ type: "step-cancelled", loopId: "loop-1", stepId: "step-t1", result: "Error: stopped by the user" }]);
  });

  it.each([
    ["declined", false, { cancelled: true, isError: false, result: "[User cancelled this operation]" }, "step-cancelled"],
    ["approved", true, { result: "stdout:\nremoved\n\nexit code: 0" }, "step-end"],
  ] as const)("a confirmation %s: the step waits for approval meanwhile, and only a declined call is marked as not run", async (_name, answer, record, event) => {
    useSettingsStore.setState({ permissionMode: "standard" });
    const ran = vi.fn(() => ({ stdout: "removed", stderr: "", code: 0 }));
    disk.fake.handle("run_shell_command", ran);
    const execution = useExecutionStore.getState().createExecution(conversationId, "loop-1");
    useExecutionStore.getState().addStep(execution.id, {
      id: "step-t1",
      executionId: execution.id,
      type: "command",
      label: "rm",
      status: "running",
      toolName: "run_command",
      toolInput: {},
      source: "agent",
      detailBlocks: [],
    });
    const step = () => useExecutionStore.getState().executions[execution.id]!.steps[0]!;
    const seenWhileAsked: (boolean | undefined)[] = [];
    await runToolBatch(
      request([{ id: "t1", name: "run_command", input: { command: "rm -rf ./build" } }], {
        confirmCb: async () => {
          seenWhileAsked.push(step().awaitingApproval);
          return answer;
        },
      }),
    );
    expect(seenWhileAsked).toEqual([true]);
    expect(step().awaitingApproval).toBeUndefined();
    expect(ran).toHaveBeenCalledTimes(answer ? 1 : 0);
    expect(toolCalls()[0]).toMatchObject({ isExecuting: false, ...record });
    if (answer) expect(toolCalls()[0]!.cancelled).toBeUndefined();
    expect(routed.map((e) => e.type)).toEqual([event]);
  });

  it("answers hook blocks and skill constraints without running the tool", async () => {
    const ran = vi.fn(async () => "ran");
    registerInOrder([{ name: "probe", description: "", inputSchema: { type: "object", properties: {} }, execute: ran }]);
    connectTools({
      runPreToolCallHooks: async (event: PreToolCallEvent) =>
        event.toolInput.mode === "quiet"
          ? { ...event, blocked: true }
          : event.toolInput.mode === "loud"
            ? { ...event, blocked: true, blockReason: "Error: 不允许" }
            : { ...event, modifiedInput: { mode: "changed" } },
    });
    await runToolBatch(
      request(
        [
          { id: "t1", name: "probe", input: { mode: "quiet" } },
          { id: "t2", name: "probe", input: { mode: "loud" } },
          { id: "t3", name: "probe", input: { mode: "ok" } },
        ],
        { inputValidators: new Map([["probe", (input: unknown) => (input as { mode: string }).mode !== "changed"]]) },
      ),
    );
    expect(ran).not.toHaveBeenCalled();
    expect(toolCalls().map((c) => [c.result, c.isError])).toEqual([
      ["[被 hook 拦截]", false],
      ["Error: 不允许", true],
      ["此操作被技能的 allowed-tools 限制拦截：工具 probe 的输入不符合约束条件", true],
    ]);
    expect(routed.map((e) => e.type)).toEqual(["step-end", "step-error", "step-error"]);
  });

  it("keeps the write guard's block through the hook registry the engine runs, beside a skill's hook", async () => {
    const big = "/tmp/work/big.md";
    const small = "/tmp/work/small.md";
    disk.put(big, "x".repeat(10_240));
    disk.put(small, "y".repeat(4_096));
    installWriteGuard();
    // A skill's hook works on the event it is given, as skill hooks do.
    registerLifecycleHook("preToolCall", (event) => {
      if (event.toolInput.path === "/tmp/work/draft.md") event.modifiedInput = { ...event.toolInput, path: "/tmp/work/final.md" };
    });
    await runToolBatch(
      request([
        { id: "t1", name: "write_file", input: { path: big, content: "tiny" } },
        { id: "t2", name: "write_file", input: { path: small, content: "tiny" } },
        { id: "t3", name: "write_file", input: { path: "/tmp/work/draft.md", content: "tiny" } },
      ]),
    );
    expect(disk.read(big)).toBe("x".repeat(10_240));
    const [guarded, ...written] = toolCalls();
    expect(guarded).toMatchObject({ isError: true });
    expect(guarded!.result).toMatch(/^Error: write_file rejected — \/tmp\/work\/big\.md already exists \(10\.0KB\)/);
    expect(written.map((c) => c.isError)).toEqual([false, false]);
    expect(disk.read(small)).toBe("tiny");
    expect(disk.read("/tmp/work/final.md")).toBe("tiny");
    expect(disk.has("/tmp/work/draft.md")).toBe(false);
  });

  it("refuses a call of a tool outside the run's allowed list without running it", async () => {
    const ran = vi.fn(async () => "ran");
    registerInOrder([{ name: "probe", description: "", inputSchema: { type: "object", properties: {} }, execute: ran }]);
    await runToolBatch(
      request(
        [
          { id: "t1", name: "write_file", input: { path: "/tmp/x", content: "y" } },
          { id: "t2", name: "probe", input: {} },
        ],
        { allowedTools: ["probe"] },
      ),
    );
    expect(toolCalls().map((c) => [c.result, c.isError])).toEqual([
      ["Error: 工具 write_file 不在本次任务允许使用的工具列表中", true],
      ["ran", false],
    ]);
    expect(disk.has("/tmp/x")).toBe(false);
  });

  it.each([
    ["a search with no service set up", "web_search", { query: "x" }, "step-error"],
    ["a tool of an MCP server that is not connected", "files__read", { path: "/a" }, "step-error"],
    ["a tool that answers", "probe", {}, "step-end"],
  ] as const)("%s: the step is done only when the tool succeeded", async (_name, tool, input, event) => {
    useSettingsStore.setState({ auxiliaryServices: {} });
    const { webSearchTool } = await import("./webTools");
    registerInOrder([webSearchTool, { name: "probe", description: "", inputSchema: { type: "object", properties: {} }, execute: async () => "ran" }]);
    await runToolBatch(request([{ id: "t1", name: tool, input }]));
    expect(routed.map((r) => r.type)).toEqual([event]);
    expect(toolCalls()[0].isError ?? false).toBe(event === "step-error");
  });

  it("stores a long result as a reference while the step gets the full text", async () => {
    disk.fake.handle("run_shell_command", () => ({ stdout: "x".repeat(12_000), stderr: "", code: 0 }));
    await runToolBatch(request([{ id: "t1", name: "run_command", input: { command: "cat big.txt" } }]));
    const full = `stdout:\n${"x".repeat(12_000)}\n\nexit code: 0`;
    expect(toolCalls()[0].result).toBe(
      `[session-memory:t1]\n[Full output: ${full.length} chars, showing first 500 chars]\n${full.slice(0, 500)}...`,
    );
    expect(disk.read(`${appDataFor()}/conversations/${conversationId}/results/t1.txt`)).toBe(full);
    expect(routed).toEqual([{ type: "step-end", loopId: "loop-1", stepId: "step-t1", result: full }]);
    expect(console.info).toHaveBeenCalledWith("[toolExecutor]", "Tool result offloaded to disk", { toolName: "run_command", originalSize: full.length });
  });

  it("advances the plan: the call's planned step completes and the next pending one runs with the next call", async () => {
    const execution = useExecutionStore.getState().createExecution(conversationId, "loop-1");
    useExecutionStore.getState().setPlannedSteps(execution.id, [
      { index: 1, description: "读", status: "running", linkedStepId: "step-t1" },
      { index: 2, description: "写", status: "pending" },
    ]);
    registerInOrder([timedTool("fast_read", 1, true)]);
    await runToolBatch(
      request(
        [
          { id: "t1", name: "fast_read", input: { tag: "a" } },
          { id: "t2", name: "fast_read", input: { tag: "b" } },
        ],
        { executionId: execution.id },
      ),
    );
    // The second call then completed its own planned step.
    expect(useExecutionStore.getState().executions[execution.id].plannedSteps).toMatchObject([
      { index: 1, status: "completed" },
      { index: 2, status: "completed", linkedStepId: "step-t2" },
    ]);
  });

  it("hides the window before a computer click, not before a screenshot, and clears the batch flags", async () => {
    const events: string[] = [];
    const computer: ToolDefinition = {
      name: "computer",
      description: "",
      inputSchema: { type: "object", properties: {} },
      execute: async (input) => `did ${input.action}`,
    };
    registerInOrder([computer]);
    for (const cmd of ["show_screen_border", "window_hide", "activate_app"]) disk.fake.handle(cmd, () => {
      events.push(cmd);
      return null;
    });
    disk.fake.handle("get_active_window", () => ({ app_name: "Firefox", window_title: "", bundle_id: "" }));
    let hidden = false;
    connectTools({
      isSessionWindowHidden: () => hidden,
      setSessionWindowHidden: (value) => void (hidden = value),
      setComputerUseActive: (active) => void events.push(`active ${active}`),
      setWindowHiddenByBatch: (value) => void events.push(`batch ${value}`),
      setDeferAutoScreenshot: (value) => void events.push(`defer ${value}`),
      setCurrentAction: (label) => void events.push(label),
    });

    await runToolBatch(request([{ id: "t1", name: "computer", input: { action: "screenshot" } }]));
    expect(events).toEqual(["active true", "batch true", "defer false", "截屏", "defer false", "batch false"]);
    expect(toolCalls()[0]).toMatchObject({ result: "did screenshot", hideScreenshot: false });

    events.length = 0;
    await runToolBatch(
      request([
        { id: "t1", name: "computer", input: { action: "click", x: 10, y: 20 } },
        { id: "t2", name: "computer", input: { action: "screenshot", show_user: false } },
      ]),
    );
    expect(events).toEqual([
      "show_screen_border",
      "window_hide",
      "activate_app",
      "active true",
      "batch true",
      "defer true",
      "点击 (10, 20)",
      "defer false",
      "截屏",
      "defer false",
      "batch false",
    ]);
    expect(disk.fake.callsTo("activate_app")).toEqual([{ appName: "Firefox" }]);
    expect(toolCalls().map((c) => c.hideScreenshot)).toEqual([true, true]);
  });

  it("leaves the window and the session alone when the user does not allow computer use", async () => {
    const events: string[] = [];
    registerInOrder([{ name: "computer", description: "", inputSchema: { type: "object", properties: {} }, execute: async () => "off" }]);
    for (const cmd of ["show_screen_border", "window_hide", "get_active_window"]) disk.fake.handle(cmd, () => void events.push(cmd));
    connectTools({
      confirmComputerUse: async (conversation, loop) => {
        events.push(`asked ${conversation === conversationId} ${loop}`);
        return false;
      },
      setComputerUseActive: (active) => void events.push(`active ${active}`),
    });
    await runToolBatch(request([{ id: "t1", name: "computer", input: { action: "click", x: 1, y: 1 } }]));
    expect(events).toEqual(["asked true loop-1"]);
    expect(toolCalls()[0]).toMatchObject({ result: "off" });
  });

  it("reports a changed tool list after an MCP install when the loop goes on", async () => {
    registerInOrder([{ name: "manage_mcp_server", description: "", inputSchema: { type: "object", properties: {} }, execute: async () => "ok" }]);
    const install = [{ id: "t1", name: "manage_mcp_server", input: { action: "install", name: "x" } }];
    expect(await runToolBatch(request(install))).toEqual({ mcpChanged: true });
    expect(await runToolBatch(request(install, { continueLoop: false }))).toEqual({ mcpChanged: false });
  });
});

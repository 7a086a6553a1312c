import { NEW_FILE_MARK } from "../../base/operatedFiles";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { useScratchpadStore } from "../scratchpadStore";
import type { ToolCallContext } from "../../conversations/records";
import { useExecutionStore } from "./executionStore";
import { createExecutionEventRouter } from "./router";
import { restoreExecutionSteps, snapshotExecutionSteps } from "./snapshots";
import { stepLabel } from "./stepTexts";

const LOOP = "loop-1";

let contexts: [string, ToolCallContext][];

function setup(locale?: string) {
  contexts = [];
  const router = createExecutionEventRouter(
    { executionStore: useExecutionStore, appendToolCallContext: (loopId, context) => void contexts.push([loopId, context]) },
    locale,
  );
  const execution = useExecutionStore.getState().createExecution("conv-1", LOOP);
  const step = (stepId: string) => useExecutionStore.getState().executions[execution.id].steps.find((s) => s.id === stepId)!;
  return { router, execution, step };
}

beforeEach(() => {
  useExecutionStore.setState({ executions: {}, activeExecutionId: null, loopIdIndex: {} });
  useScratchpadStore.getState().clearAll();
});

describe("step labels", () => {
  const longCommand = "find . -name '*.log' -delete";
  it.each<[string, Record<string, unknown>, string, string]>([
    ["read_file", { path: "/a/b/report.md" }, "读取 report.md", "Read report.md"],
    ["read_file", {}, "读取文件", "Read file"],
    ["get_file_contents", { filePath: "C:\\docs\\x.txt" }, "读取 x.txt", "Read x.txt"],
    ["write_file", { file_path: "/a/out.txt" }, "写入 out.txt", "Write out.txt"],
    ["edit", {}, "修改文件", "Edit file"],
    ["create_file", { path: "/n.py" }, "创建 n.py", "Create n.py"],
    ["run_command", { command: longCommand }, "执行 find . -name '*.log'...", "Run find . -name '*.log'..."],
    ["bash", { cmd: "ls" }, "执行 ls", "Run ls"],
    ["shell", {}, "执行命令", "Run command"],
    ["search_files", { pattern: "TODO" }, '搜索 "TODO"', 'Search "TODO"'],
    ["grep", { query: "a very long search query" }, '搜索 "a very long sea..."', 'Search "a very long sea..."'],
    ["search", {}, "搜索", "Search"],
    ["find_files", { pattern: "*.ts" }, "查找 *.ts", "Find *.ts"],
    ["find_files", {}, "查找文件", "Find files"],
    ["web_search", { query: "天气" }, '网页搜索 "天气"', 'Web search "天气"'],
    ["use_skill", { skill_name: "//docx" }, "使用 /docx 技能", "Use /docx skill"],
    ["use_skill", {}, "使用技能", "Use skill"],
    ["delegate_to_agent", { agent_name: "产品经理" }, "委派给 产品经理", "Delegate to 产品经理"],
    ["delegate_to_agent", {}, "委派任务", "Delegate task"],
    ["manage_scheduled_task", { action: "create", name: "日报" }, "创建定时任务「日报」", "Create scheduled task「日报」"],
    ["manage_scheduled_task", { action: "list" }, "查看定时任务", "List scheduled tasks"],
    ["manage_scheduled_task", { action: "pause" }, "暂停定时任务", "Pause scheduled task"],
    ["manage_scheduled_task", { action: "resume" }, "恢复定时任务", "Resume scheduled task"],
    ["manage_scheduled_task", { action: "delete" }, "删除定时任务", "Delete scheduled task"],
    ["manage_scheduled_task", { action: "update" }, "更新定时任务", "Update scheduled task"],
    ["manage_scheduled_task", { action: "toString" }, "管理定时任务", "Manage scheduled task"],
    ["get_system_info", {}, "获取系统信息", "Get system info"],
    ["list_directory", { path: "/home/me/Desktop/" }, "列出 Desktop", "List Desktop"],
    ["list_directory", { directory: "/" }, "列出 /", "List /"],
    ["list_directory", {}, "列出目录", "List directory"],
    ["files__read_file", { path: "/x" }, "[files] read_file", "[files] read_file"],
    ["recall", { query: "x" }, "调用 recall", "Call recall"],
  ])("%s %j", (tool, input, zh, en) => {
    expect(stepLabel(tool, input, "zh")).toBe(zh);
    expect(stepLabel(tool, input, "en")).toBe(en);
  });

  it("takes the language from the router's locale", () => {
    for (const [locale, label] of [["zh-CN", "读取 a.txt"], ["en-US", "Read a.txt"], ["fr", "Read a.txt"]] as const) {
      const { router, step } = setup(locale);
      const id = router.createStepForToolUse(LOOP, { toolName: "read_file", toolInput: { path: "/a.txt" } })!;
      expect(step(id).label).toBe(label);
      expect(step(id).detail).toBe("/a.txt");
    }
  });
});

describe("creating steps", () => {
  it("classifies the tool, fills the step and adds a script block for commands and written content", () => {
    const { router, step } = setup();
    const command = router.createStepForToolUse(LOOP, { toolName: "run_command", toolInput: { command: "ls -la" } })!;
    expect(step(command)).toMatchObject({ type: "command", status: "running", source: "agent", detail: "ls -la" });
    expect(step(command).detailBlocks).toEqual([
      { id: `${command}-script`, stepId: command, type: "script", label: "脚本", content: "ls -la", language: "bash", isTruncated: false, isExpanded: false },
    ]);

    const content = "x".repeat(1500);
    const write = router.createStepForToolUse(LOOP, { toolName: "write_file", toolInput: { path: "/w/a.tsx", content } })!;
    expect(step(write).detailBlocks[0]).toMatchObject({
      label: "内容",
      language: "typescript",
      content: "x".repeat(1000),
      isTruncated: true,
      fullContentLength: 1500,
    });
    const plain = router.createStepForToolUse(LOOP, { toolName: "write_file", toolInput: { path: "/w/notes.txt", content: "hi" } })!;
    expect(step(plain).detailBlocks[0].language).toBeUndefined();

    const mcp = router.createStepForToolUse(LOOP, { toolName: "github__create", toolInput: { title: "t" } })!;
    expect(step(mcp)).toMatchObject({ type: "file-create", source: "mcp", mcpServer: "github", detail: '{"title":"t"}' });
    const other = router.createStepForToolUse(LOOP, { toolName: "github__list_issues", toolInput: {} })!;
    expect(step(other).type).toBe("mcp");

    const skill = router.createStepForToolUse(LOOP, { toolName: "use_skill", toolInput: { skill_name: "pdf", context: "merge" } })!;
    expect(step(skill)).toMatchObject({ type: "skill", source: "skill", skillName: "pdf", detail: "merge" });

    expect(router.createStepForToolUse("no-such-loop", { toolName: "read_file", toolInput: {} })).toBeNull();
    expect(router.getCurrentStepId(LOOP)).toBe(command);
  });
});

describe("routing results", () => {
  it("turns an error text into an error block and shows the model the same text", () => {
    const { router, step } = setup();
    const input = { path: "/a.txt" };
    const id = router.createStepForToolUse(LOOP, { toolName: "read_file", toolInput: input })!;
    router.route({ type: "step-end", loopId: LOOP, stepId: id, result: "  Error: no such file" });
    expect(step(id)).toMatchObject({ status: "completed", toolResult: "  Error: no such file" });
    expect(step(id).detailBlocks).toEqual([
      { id: `${id}-error`, stepId: id, type: "error", label: "错误", content: "  Error: no such file", isTruncated: false, isExpanded: false },
    ]);
    expect(contexts).toEqual([[LOOP, { name: "read_file", input, result: "  Error: no such file" }]]);
  });

  it("lists the items of a web search result carried in a SEARCH_JSON comment", () => {
    const { router, step } = setup();
    const id = router.createStepForToolUse(LOOP, { toolName: "web_search", toolInput: { query: "q" } })!;
    const items = [{ title: "A", url: "https://a.example", snippet: "about a" }, { url: "https://b.example" }];
    const result = `Found 2 results\n<!--SEARCH_JSON:${JSON.stringify(items)}-->`;
    router.route({ type: "step-end", loopId: LOOP, stepId: id, result });
    expect(step(id).detailBlocks[0]).toMatchObject({
      type: "list",
      label: "结果",
      content: result,
      parsedItems: [
        { title: "A", url: "https://a.example", description: "about a" },
        { title: "", url: "https://b.example", description: "" },
      ],
    });
  });

  it.each([
    ['{"ok": true}', "json"],
    [" [1, 2] ", "json"],
    ["[1,2", "result"],
    ["{ broken }", "result"],
    ["plain text", "result"],
  ])("shows the MCP result %j as a %s block", (result, type) => {
    const { router, step } = setup();
    const id = router.createStepForToolUse(LOOP, { toolName: "db__query", toolInput: {} })!;
    router.route({ type: "step-end", loopId: LOOP, stepId: id, result });
    const block = step(id).detailBlocks[0];
    expect(block.type).toBe(type);
    expect(block.language).toBe(type === "json" ? "json" : undefined);
  });

  it("keeps the first 1,000 characters of a long result and adds an image block for a picture", () => {
    const { router, step } = setup();
    const id = router.createStepForToolUse(LOOP, { toolName: "computer", toolInput: { action: "screenshot" } })!;
    const result = "r".repeat(1200);
    const resultContent = [
      { type: "text" as const, text: "shot" },
      { type: "image" as const, source: { type: "base64" as const, media_type: "image/png", data: "AAAA" } },
    ];
    router.route({ type: "step-end", loopId: LOOP, stepId: id, result, resultContent });
    const [image, block] = step(id).detailBlocks;
    expect(image).toMatchObject({ id: `${id}-image`, type: "image", label: "图片", isExpanded: true, imageData: { mediaType: "image/png", base64: "AAAA" } });
    expect(block).toMatchObject({ type: "result", content: "r".repeat(1000), isTruncated: true, fullContentLength: 1200 });
    expect(contexts[0][1].resultContent).toBe(resultContent);
  });

  it("sums up a delegate's result in 500 characters and opens it only on errors", () => {
    const { router, step } = setup("en");
    const ok = router.createStepForToolUse(LOOP, { toolName: "delegate_to_agent", toolInput: { agent_name: "writer", task: "t" } })!;
    router.route({ type: "step-end", loopId: LOOP, stepId: ok, result: "y".repeat(600) });
    expect(step(ok).agentName).toBe("writer");
    expect(step(ok).detailBlocks).toEqual([
      { id: `${ok}-result`, stepId: ok, type: "result", label: "Result Summary", content: `${"y".repeat(500)}...`, isTruncated: true, isExpanded: false },
    ]);
    const failed = router.createStepForToolUse(LOOP, { toolName: "delegate_to_agent", toolInput: {} })!;
    router.route({ type: "step-end", loopId: LOOP, stepId: failed, result: "Error: agent gone" });
    expect(step(failed).detailBlocks[0]).toMatchObject({ type: "error", label: "Error", isExpanded: true, isTruncated: false });
  });

  it("records a step error and shows the model the error with its prefix", () => {
    const { router, step } = setup();
    const id = router.createStepForToolUse(LOOP, { toolName: "run_command", toolInput: { command: "make" } })!;
    router.route({ type: "step-error", loopId: LOOP, stepId: id, error: "boom" });
    expect(step(id)).toMatchObject({ status: "error", errorMessage: "boom" });
    expect(step(id).detailBlocks.at(-1)).toMatchObject({ id: `${id}-error`, type: "error", content: "boom", isExpanded: true });
    expect(contexts).toEqual([[LOOP, { name: "run_command", input: { command: "make" }, result: "Error: boom" }]]);
  });

  it("records a declined call as cancelled, without result blocks, and still tells the model, also in a snapshot", () => {
    const { router, step } = setup();
    const id = router.createStepForToolUse(LOOP, { toolName: "run_command", toolInput: { command: "rm -rf ./build" } })!;
    useExecutionStore.getState().setStepAwaitingApproval(step(id).executionId, id, true);
    router.route({ type: "step-cancelled", loopId: LOOP, stepId: id, result: "[用户取消了此操作]" });
    expect(step(id)).toMatchObject({ status: "cancelled", toolResult: "[用户取消了此操作]" });
    expect(step(id).awaitingApproval).toBeUndefined();
    expect(step(id).detailBlocks.map((block) => block.type)).toEqual(["script"]);
    expect(contexts).toEqual([[LOOP, { name: "run_command", input: { command: "rm -rf ./build" }, result: "[用户取消了此操作]" }]]);
    const restored = restoreExecutionSteps(JSON.parse(JSON.stringify(snapshotExecutionSteps([step(id)]))));
    expect(restored[0]!.status).toBe("cancelled");
  });

  it("records what a finished call did to files, and keeps it through a snapshot, so the summary can say it after the run", () => {
    const { router, step } = setup();
    const made = router.createStepForToolUse(LOOP, { toolName: "write_file", toolInput: { path: "/p/report.md", content: "x" } })!;
    router.route({ type: "step-end", loopId: LOOP, stepId: made, result: `Successfully wrote 1 characters to /p/report.md${NEW_FILE_MARK}` });
    const edited = router.createStepForToolUse(LOOP, { toolName: "write_file", toolInput: { path: "/p/old.md", content: "x" } })!;
    router.route({ type: "step-end", loopId: LOOP, stepId: edited, result: "Successfully wrote 1 characters to /p/old.md" });
    const removed = router.createStepForToolUse(LOOP, { toolName: "run_command", toolInput: { command: "rm /p/draft.md" } })!;
    router.route({ type: "step-end", loopId: LOOP, stepId: removed, result: "stdout:\n\nexit code: 0" });
    const failed = router.createStepForToolUse(LOOP, { toolName: "write_file", toolInput: { path: "/p/x.md", content: "x" } })!;
    router.route({ type: "step-error", loopId: LOOP, stepId: failed, error: "EACCES" });

    const restored = restoreExecutionSteps(JSON.parse(JSON.stringify(snapshotExecutionSteps([made, edited, removed, failed].map(step)))));
    expect(restored.map((s) => s.files)).toEqual([
      [{ path: "/p/report.md", operation: "create" }],
      [{ path: "/p/old.md", operation: "write" }],
      [{ path: "/p/draft.md", operation: "delete" }],
      undefined,
    ]);
  });

  it("ignores results for unknown loops and steps", () => {
    const { router } = setup();
    router.route({ type: "step-end", loopId: LOOP, stepId: "missing", result: "x" });
    router.route({ type: "step-end", loopId: "other", stepId: "missing", result: "x" });
    router.route({ type: "done", loopId: "other", reason: "end_turn" });
    expect(contexts).toEqual([]);
  });

  it("ends the execution on done and error", () => {
    const { router, execution } = setup();
    router.route({ type: "error", loopId: LOOP, error: "model failed" });
    expect(useExecutionStore.getState().executions[execution.id]).toMatchObject({ status: "error", endTime: expect.any(Number) });
    router.route({ type: "done", loopId: LOOP, reason: "end_turn" });
    expect(useExecutionStore.getState().executions[execution.id].status).toBe("completed");
  });
});

describe("scratchpad entries", () => {
  const long = "L".repeat(2100);
  it.each<[string, Record<string, unknown>, string, string, string]>([
    ["read_file", { path: "/docs/plan.md" }, long, "plan.md - 内容提取", "extraction"],
    ["read", {}, long, "内容提取", "extraction"],
    ["web_search", { query: "how to convert a pdf file into a word document" }, long, "搜索: how to convert a pdf file into...", "search"],
    ["grep", { pattern: "TODO" }, long, "搜索: TODO", "search"],
    ["find", {}, long, "搜索结果", "search"],
    ["list_directory", { path: "/home/me/Desktop" }, long, "Desktop - 预览", "preview"],
  ])("%s adds a %s entry", (tool, input, result, title, type) => {
    const { router } = setup();
    const id = router.createStepForToolUse(LOOP, { toolName: tool, toolInput: input })!;
    router.route({ type: "step-end", loopId: LOOP, stepId: id, result });
    const [entry] = useScratchpadStore.getState().getEntriesByConversation("conv-1");
    expect(entry).toMatchObject({ title, type, toolName: tool });
    expect(entry.content).toBe(`${"L".repeat(2000)}\n\n... (100 more characters)`);
    expect(entry.sourceFile).toBe(typeof input.path === "string" ? input.path : undefined);
  });

  it.each([
    ["a short result", "read_file", "short"],
    ["an error of any case", "read_file", `ERROR: ${"x".repeat(200)}`],
    ["a tool of no kind", "write_file", "x".repeat(200)],
  ])("skips %s", (_name, tool, result) => {
    const { router } = setup();
    const id = router.createStepForToolUse(LOOP, { toolName: tool, toolInput: { path: "/a" } })!;
    router.route({ type: "step-end", loopId: LOOP, stepId: id, result });
    expect(useScratchpadStore.getState().order).toEqual([]);
  });
});

describe("delegate child steps and snapshots", () => {
  it("tracks child steps and restores a snapshot of a running step as completed", () => {
    vi.useFakeTimers({ now: 1_000_000 });
    try {
      const { router, step } = setup();
      const parent = router.createStepForToolUse(LOOP, { toolName: "delegate_to_agent", toolInput: { agent_name: "a" } })!;
      const child = router.addChildStepToDelegate(LOOP, parent, { toolName: "run_command", toolInput: { command: "ls" } })!;
      expect(step(parent).childSteps![0]).toMatchObject({ label: "执行 ls", detailBlocks: [], status: "running" });
      vi.advanceTimersByTime(2500);
      router.completeChildStep(LOOP, parent, child, "Error: denied", true);
      expect(step(parent).childSteps![0]).toMatchObject({ status: "error", errorMessage: "Error: denied", duration: 2.5 });
      expect(router.addChildStepToDelegate(LOOP, "missing", { toolName: "x", toolInput: {} })).toBeNull();

      const reader = router.createStepForToolUse(LOOP, { toolName: "read_file", toolInput: { path: "/a" } })!;
      router.route({ type: "step-end", loopId: LOOP, stepId: reader, result: "z".repeat(700) });

      const steps = useExecutionStore.getState().getExecutionByLoopId(LOOP)!.steps;
      const snapshot = snapshotExecutionSteps(steps);
      expect(snapshot[0]).toEqual({
        id: parent,
        type: "delegate",
        label: "委派给 a",
        status: "completed",
        toolName: "delegate_to_agent",
        agentName: "a",
        childSteps: [{ id: child, type: "command", label: "执行 ls", status: "error", toolName: "run_command", duration: 2.5 }],
      });
      expect(snapshot[1].detailBlocks).toEqual([{ id: `${reader}-result`, title: "结果", type: "result", content: `${"z".repeat(500)}...` }]);

      const restored = restoreExecutionSteps(JSON.parse(JSON.stringify(snapshot)));
      expect(restored[0]).toMatchObject({ id: parent, executionId: "", status: "completed", toolInput: {}, source: "agent", detailBlocks: [] });
      expect(restored[0].childSteps![0].status).toBe("error");
      expect(restored[1].detailBlocks).toEqual([
        { id: `${reader}-result`, stepId: reader, type: "result", label: "结果", content: `${"z".repeat(500)}...`, isTruncated: true, isExpanded: false },
      ]);
    } finally {
      vi.useRealTimers();
    }
  });
});

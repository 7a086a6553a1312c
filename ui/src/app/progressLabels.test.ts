import { describe, expect, it } from "vitest";
import type { ToolCallLike } from "../base/commandText";
import { buildWorkflowSteps, describeToolOutcome, stepLabel } from "./progressLabels";

describe("stepLabel", () => {
  it.each([
    ["read_file", { path: "/a/b/report.pdf" }, "读取 report.pdf", "/a/b/report.pdf"],
    ["read", {}, "读取文件", ""],
    ["write_file", { file_path: "C:\\x\\y.txt" }, "写入 y.txt", "C:\\x\\y.txt"],
    ["edit", { filePath: "/p/q.ts" }, "修改 q.ts", "/p/q.ts"],
    ["create_file", { path: "/n.md" }, "创建 n.md", "/n.md"],
    ["run_command", { command: "npm install --save-dev typescript" }, "执行 npm install --save-d...", "npm install --save-dev typescript"],
    ["bash", { cmd: "ls" }, "执行 ls", "ls"],
    ["shell", {}, "执行命令", ""],
    ["grep", { pattern: "TODO and FIXME markers" }, '搜索 "TODO and FIXME ..."', "TODO and FIXME markers"],
    ["search", {}, "搜索", ""],
    ["use_skill", { skill_name: "pdf", context: "merge" }, "使用技能 pdf", "merge"],
    ["web_fetch", { url: "x" }, "调用 web_fetch", undefined],
  ])("%s %j", (name, input, label, detail) => {
    expect(stepLabel(name, input)).toEqual(detail === undefined ? { label } : { label, detail });
  });
});

describe("buildWorkflowSteps", () => {
  const now = 1_000_000;

  it("puts the skill and the thinking first, then one step per visible call", () => {
    const calls: ToolCallLike[] = [
      { id: "a", name: "read_file", input: { path: "/x/a.txt" }, result: "hello", isExecuting: false },
      { id: "b", name: "run_command", input: { command: "make" }, result: "Error: make failed", isExecuting: false },
      { id: "c", name: "write_file", input: { path: "/x/b.txt" }, isExecuting: true },
      { id: "d", name: "web_search", input: {}, isExecuting: false },
      { id: "e", name: "read_file", input: { path: "/x/hidden" }, result: "x", hidden: true },
    ];
    const steps = buildWorkflowSteps(calls, "pondering", "streaming", { name: "pdf", description: "PDF tools" }, 3, now);
    expect(steps.map((s) => [s.id, s.type, s.status])).toEqual([
      ["skill-pdf", "skill", "completed"],
      ["thinking", "thinking", "completed"],
      ["a", "file-read", "completed"],
      ["b", "command", "error"],
      ["c", "file-write", "running"],
      ["d", "tool", "pending"],
    ]);
    expect(steps[0]).toMatchObject({ label: "使用 /pdf 技能", detail: "PDF tools", timestamp: now - 2000 });
    expect(steps[1]).toMatchObject({ detail: "pondering", duration: 3, timestamp: now - 1000 });
    expect(steps[3]).toMatchObject({ toolName: "run_command", toolInput: { command: "make" }, toolResult: "Error: make failed" });
  });

  it("shows a running thinking step without text while the agent thinks, and nothing otherwise", () => {
    expect(buildWorkflowSteps([], undefined, "thinking", null, undefined, now)).toEqual([
      { id: "thinking", type: "thinking", label: "思考中...", status: "running", timestamp: now - 1000 },
    ]);
    expect(buildWorkflowSteps([], "", "streaming", null, undefined, now)).toEqual([]);
  });

  it.each([
    [{ isExecuting: true }, "running"],
    [{ result: "ERROR in the skill" }, "error"],
    [{ result: "done" }, "completed"],
    [{}, "pending"],
  ])("a use_skill call %j is a skill step %s", (state, status) => {
    const [step] = buildWorkflowSteps([{ id: "s", name: "use_skill", input: { skill_name: "xlsx", context: "sum" }, ...state }], undefined, "idle");
    expect(step).toMatchObject({ type: "skill", label: "使用 /xlsx 技能", detail: "sum", status });
  });

  it("leaves out a use_skill call without a skill name, and marks the skill step by its calls", () => {
    expect(buildWorkflowSteps([{ name: "use_skill", input: {} }], undefined, "idle")).toEqual([]);
    const running = buildWorkflowSteps([{ name: "bash", isExecuting: true }], undefined, "idle", { name: "k" });
    expect(running[0].status).toBe("running");
    const pending = buildWorkflowSteps([], undefined, "idle", { name: "k" });
    expect(pending[0].status).toBe("pending");
  });
});

describe("describeToolOutcome", () => {
  it.each([
    ["list_directory", {}, "a\n\nb\nc\n", "成功列出 3 个文件和文件夹", "Listed 3 files and folders"],
    ["read_file", { path: "/a/r.md" }, "text", "成功读取 r.md", "Read r.md successfully"],
    ["read_file", {}, "Error: missing", "读取失败", "Failed to read"],
    ["write_file", {}, "ok", "成功写入 文件", "Wrote to file successfully"],
    ["edit_file", { path: "/e.ts" }, "Error: nope", "修改失败", "Failed to edit"],
    ["create", { path: "/c.txt" }, "ok", "成功创建 c.txt", "Created c.txt successfully"],
    ["run_command", { command: "python3 build_report.py" }, "exit code: 0", "命令执行成功：python3 build_report.py", "Command executed: python3 build_report.py successfully"],
    ["bash", {}, "ok", "命令执行成功", "Command executed successfully"],
    ["bash", { command: "x" }, "Error executing command: no", "执行失败", "Command failed"],
    ["get_system_info", {}, "{}", "获取系统信息成功", "Got system info"],
    ["grep", {}, "a:1\nb:2", "搜索完成，找到 2 条结果", "Search complete, found 2 results"],
    ["manage_scheduled_task", { action: "create", name: "晨报" }, "ok", "成功创建定时任务「晨报」", "Created scheduled task"],
    ["manage_scheduled_task", { action: "pause" }, "ok", "已暂停定时任务", "Paused scheduled task"],
    ["manage_scheduled_task", { action: "frobnicate" }, "ok", "操作成功", "Completed"],
    ["manage_scheduled_task", { action: "create" }, "Error: bad", "操作失败", "Operation failed"],
    ["web_fetch", {}, "page", "执行成功", "Completed successfully"],
    ["web_fetch", {}, "Error: 404", "执行失败", "Failed"],
  ])("%s %j %j", (name, input, result, zh, en) => {
    expect(describeToolOutcome(name, input, result, "zh-CN")).toBe(zh);
    expect(describeToolOutcome(name, input, result, "en-US")).toBe(en);
  });

  it("speaks Chinese by default", () => {
    expect(describeToolOutcome("web_fetch", {}, "page")).toBe("执行成功");
  });
});

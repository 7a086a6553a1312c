import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakePlatform, type FakePlatform } from "../../platform/fake";
import { _resetLoadedTools, splitCoreDeferred } from "../routing/toolSelection";
import { resetSandboxState } from "../sandbox";
import { getPendingWorkspaceRequest, registerLoopContext, resolveWorkspaceRequest, unregisterLoopContext } from "./approvals";
import { registerBuiltinTools } from "./builtinTools";
import { getOfferedTools, toolRegistry } from "./registry";
import { requestWorkspaceTool, toolSearchTool } from "./workspaceTools";

let fake: FakePlatform;

beforeEach(() => {
  resetSandboxState();
  _resetLoadedTools();
  fake = createFakePlatform({ dirs: { home: "/home/ana", desktop: "/home/ana/Desktop", download: "/home/ana/Downloads" } }).install();
  registerLoopContext("loop-1", { loopId: "loop-1", conversationId: "conv-1" } as never);
});

afterEach(() => {
  vi.useRealTimers();
  resolveWorkspaceRequest(null);
  unregisterLoopContext("loop-1");
  for (const t of toolRegistry.getAll()) toolRegistry.remove(t.name);
  fake.uninstall();
});

describe("request_workspace", () => {
  it.each([
    ["Desktop", "/home/ana/Desktop"],
    [" 下载 ", "/home/ana/Downloads"],
    ["home", "/home/ana"],
    ["somewhere", undefined],
  ])("the hint %j suggests %s", async (hint, suggested) => {
    const answer = requestWorkspaceTool.execute({ reason: "整理文件", folder_hint: hint });
    await vi.waitFor(() => expect(getPendingWorkspaceRequest()).not.toBeNull());
    const pending = getPendingWorkspaceRequest()!;
    expect([pending.reason, pending.conversationId, pending.suggestedPath]).toEqual(["整理文件", "conv-1", suggested]);
    resolveWorkspaceRequest("/home/ana/work");
    expect(await answer).toBe("用户已选择工作区：/home/ana/work");
  });

  it("answers the cancellation when nobody answers within 60 s", async () => {
    vi.useFakeTimers();
    const answer = requestWorkspaceTool.execute({ reason: "r" });
    await vi.waitFor(() => expect(getPendingWorkspaceRequest()).not.toBeNull());
    await vi.advanceTimersByTimeAsync(60_000);
    expect(await answer).toBe("用户取消了工作区选择。请告知用户需要先选择工作目录才能进行文件操作。");
  });
});

describe("tool_search", () => {
  beforeEach(() => registerBuiltinTools());

  it("loads the deferred tools it finds, so the next turn offers them in full", async () => {
    const deferredBefore = splitCoreDeferred(getOfferedTools(), []).deferredTools.map((t) => t.name);
    expect(deferredBefore).toContain("read_memory");
    const out = (await toolSearchTool.execute({ query: "read_memory", max_results: 1 })) as string;
    expect(out.startsWith("找到 1 个工具：\n\n### read_memory\n按 filename 精确读取")).toBe(true);
    expect(out).toContain('参数 Schema:\n```json\n{\n  "type": "object",');
    expect(out.endsWith("```\n\n以上工具已加载，可以在后续回合中直接调用。")).toBe(true);
    expect(splitCoreDeferred(getOfferedTools(), []).coreTools.map((t) => t.name)).toContain("read_memory");
  });

  it("separates several results and finds nothing for an unknown word, loading nothing", async () => {
    const out = (await toolSearchTool.execute({ query: "clipboard" })) as string;
    expect(out).toMatch(/^找到 2 个工具：\n\n### clipboard_read\n[\s\S]*\n\n---\n\n### clipboard_write\n/);
    _resetLoadedTools();
    expect(await toolSearchTool.execute({ query: "teleport" })).toBe('未找到匹配 "teleport" 的工具。请尝试其他关键词。');
    expect(splitCoreDeferred(getOfferedTools(), []).coreTools.map((t) => t.name)).not.toContain("clipboard_read");
  });
});

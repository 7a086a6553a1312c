import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakePlatform, type FakePlatform } from "../../platform/fake";
import { setLocaleSetting, useSettingsStore, type PermissionMode } from "../../settings";
import { llmCall } from "../../llm";
import {
  cancelCommandConfirms,
  getPendingCommandConfirm,
  getPendingFilePermission,
  getPendingWorkspaceRequest,
  registerLoopContext,
  requestCommandConfirm,
  requestFilePermission,
  requestWorkspace,
  resolveCommandConfirm,
  resolveFilePermission,
  subscribeFilePermission,
  unregisterLoopContext,
} from "./approvals";
import { gateCommand, gateFileAccess } from "./permissionGate";
import { commandWriteScope } from "./permissionPolicy";
import { GRANT_24H_MS, PERMISSIONS_STORAGE_KEY, hasPermission, usePermissionStore } from "./permissionStore";
import { connectTools, resetToolLinks, type PathAccessResult } from "./toolLinks";

vi.mock("../../llm", () => ({ llmCall: vi.fn() }));
const reviewerAnswers = vi.mocked(llmCall);

const HOME = "/home/tester";
const WORKSPACE = `${HOME}/project`;

let fake: FakePlatform;
let guardGrants: { path: string; capabilities: string[] }[];

/** A path guard that allows the workspace and anything granted, and asks for everything else. */
function connectGuard(refused: Record<string, string> = {}): void {
  const answer = (capability: "read" | "write") => async (path: string): Promise<PathAccessResult> => {
    if (refused[path]) return { allowed: false, reason: refused[path] };
    const granted = guardGrants.some((g) => (path === g.path || path.startsWith(`${g.path}/`)) && g.capabilities.includes(capability));
    if (path.startsWith(`${WORKSPACE}/`) || granted) return { allowed: true };
    return { allowed: false, needsPermission: true, permissionPath: path.slice(0, path.lastIndexOf("/")), capability };
  };
  connectTools({
    checkReadAccess: answer("read"),
    checkListAccess: answer("read"),
    checkWriteAccess: answer("write"),
    grantPathAccess: (path, capabilities = ["read", "write"]) => void guardGrants.push({ path, capabilities }),
    getGrantedPaths: () => guardGrants.map((g) => g.path),
    currentWorkspace: () => WORKSPACE,
  });
}

function setMode(permissionMode: PermissionMode): void {
  useSettingsStore.setState({ permissionMode });
}

beforeEach(() => {
  fake = createFakePlatform({ dirs: { home: HOME } }).install();
  localStorage.clear();
  usePermissionStore.setState({ persistedGrants: {}, sessionGrants: {} });
  guardGrants = [];
  connectGuard();
  setLocaleSetting("zh-CN");
  reviewerAnswers.mockReset();
});

afterEach(() => {
  cancelCommandConfirms();
  resetToolLinks();
  setLocaleSetting("system");
  fake.uninstall();
  vi.useRealTimers();
});

describe("the run_command gate", () => {
  const modes: PermissionMode[] = ["standard", "smart", "autonomous"];

  // What each mode does with a command: "run" (no question), "ask" (the user
  // is asked), "review" (the model is asked).
  it.each([
    ["ls -la", ["run", "run", "run"]],
    ["rm notes.txt", ["ask", "review", "run"]],
    ["rm -rf build", ["ask", "review", "run"]],
    ["cp a.txt /opt/elsewhere/a.txt", ["ask", "review", "run"]],
    [`cp a.txt ${WORKSPACE}/b.txt`, ["run", "run", "run"]],
    ["make install", ["run", "run", "run"]],
  ])("%j", async (command, expected) => {
    for (const [i, mode] of modes.entries()) {
      setMode(mode);
      reviewerAnswers.mockResolvedValue({ text: '{"risk":"low","reason":"ok"}', toolCalls: [] });
      const confirm = vi.fn(async () => true);
      expect(await gateCommand({ command, cwd: WORKSPACE }, { commandConfirmCallback: confirm })).toBeNull();
      const what = confirm.mock.calls.length > 0 ? "ask" : reviewerAnswers.mock.calls.length > 0 ? "review" : "run";
      expect([mode, what]).toEqual([mode, expected[i]]);
      reviewerAnswers.mockClear();
    }
  });

  it.each(modes)("refuses a blocked command in %s mode without asking", async (mode) => {
    setMode(mode);
    const confirm = vi.fn(async () => true);
    expect(await gateCommand({ command: "cat ~/.ssh/id_rsa" }, { commandConfirmCallback: confirm })).toBe(
      "Error: 此命令因安全原因被阻止执行: 禁止读取 SSH 私钥",
    );
    expect(confirm).not.toHaveBeenCalled();
  });

  it("asks with the classification, and reports a refusal or a missing callback as cancelled", async () => {
    setMode("standard");
    const refuse = vi.fn(async () => false);
    expect(await gateCommand({ command: "git push origin main" }, { commandConfirmCallback: refuse })).toBe("[用户取消了此操作]");
    expect(refuse).toHaveBeenCalledWith({ command: "git push origin main", level: "warn", reason: "推送代码到远程仓库" });
    expect(await gateCommand({ command: "git push origin main" })).toBe("[用户取消了此操作]");
  });

  it("asks about a write outside the writable roots with an empty reason", async () => {
    setMode("standard");
    const confirm = vi.fn(async () => true);
    await gateCommand({ command: "cp a.txt /opt/x.txt", cwd: WORKSPACE }, { commandConfirmCallback: confirm });
    expect(confirm).toHaveBeenCalledWith({ command: "cp a.txt /opt/x.txt", level: "safe", reason: "" });
  });

  it("in smart mode shows the reviewer's reason when it escalates, and refuses when it denies", async () => {
    setMode("smart");
    reviewerAnswers.mockResolvedValueOnce({ text: '{"risk":"高","reason":"会删除构建产物"}', toolCalls: [] });
    const confirm = vi.fn(async () => true);
    expect(await gateCommand({ command: "rm -rf build" }, { commandConfirmCallback: confirm })).toBeNull();
    expect(confirm).toHaveBeenCalledWith({ command: "rm -rf build", level: "danger", reason: "会删除构建产物" });

    reviewerAnswers.mockResolvedValueOnce({ text: '{"risk":"critical","reason":"像是在窃取凭证"}', toolCalls: [] });
    expect(await gateCommand({ command: "rm -rf build" }, { commandConfirmCallback: confirm })).toBe(
      "AI 审核已拒绝此操作: 像是在窃取凭证",
    );
  });

  it("sends the reviewer the static reason of a write outside the workspace", async () => {
    setMode("smart");
    reviewerAnswers.mockResolvedValue({ text: '{"risk":"low","reason":""}', toolCalls: [] });
    await gateCommand({ command: "cp a.txt /opt/x.txt", cwd: WORKSPACE }, { toolContext: { conversationId: "c1" } });
    const message = reviewerAnswers.mock.calls[0]![0].messages[0]!.content as string;
    expect(message.split("\n")).toEqual([
      "用户最近意图：（未知）",
      "操作类型：执行命令",
      "操作内容：cp a.txt /opt/x.txt",
      "静态分析提示：写入工作区外",
      "请判断风险并按要求输出 JSON。",
    ]);
  });
});

describe("the file gate", () => {
  const outside = `${HOME}/Documents/report.txt`;

  it("lets paths the guard allows through in every mode", async () => {
    for (const mode of ["standard", "smart", "autonomous"] as const) {
      setMode(mode);
      expect(await gateFileAccess("read_file", { path: `${WORKSPACE}/a.txt` })).toBeNull();
    }
    expect(reviewerAnswers).not.toHaveBeenCalled();
  });

  it("refuses a path the guard blocks, whatever the mode", async () => {
    connectGuard({ [`${HOME}/.ssh/config`]: "访问敏感配置文件被禁止: ~/.ssh" });
    setMode("autonomous");
    expect(await gateFileAccess("read_file", { path: `${HOME}/.ssh/config` })).toBe("Error: 访问敏感配置文件被禁止: ~/.ssh");
  });

  it("in standard mode asks for the guard's folder and checks again after a yes", async () => {
    setMode("standard");
    const ask = vi.fn(async (request: { path: string }) => {
      guardGrants.push({ path: request.path, capabilities: ["read"] });
      return true;
    });
    expect(await gateFileAccess("read_file", { path: outside }, { filePermissionCallback: ask })).toBeNull();
    expect(ask).toHaveBeenCalledWith({ path: `${HOME}/Documents`, capability: "read", toolName: "read_file" });
  });

  it.each([
    ["a refusal", async () => false, `[用户拒绝了访问 ${HOME}/Documents]`],
    ["a yes that granted nothing", async () => true, "Error: 路径访问被拒绝"],
    ["no callback", undefined, `Error: 需要用户授权才能访问 ${HOME}/Documents`],
  ])("in standard mode answers %s", async (_what, callback, text) => {
    setMode("standard");
    expect(await gateFileAccess("write_file", { path: outside }, { filePermissionCallback: callback })).toBe(text);
  });

  it("in autonomous mode grants the folder in the guard (writing includes reading)", async () => {
    setMode("autonomous");
    expect(await gateFileAccess("edit_file", { path: outside })).toBeNull();
    expect(guardGrants).toEqual([{ path: `${HOME}/Documents`, capabilities: ["read", "write"] }]);
  });

  it("in smart mode lets the reviewer decide", async () => {
    setMode("smart");
    reviewerAnswers.mockResolvedValueOnce({ text: '{"risk":"medium","reason":"用户要求整理文档"}', toolCalls: [] });
    expect(await gateFileAccess("list_directory", { path: outside })).toBeNull();
    expect(reviewerAnswers.mock.calls[0]![0].messages[0]!.content).toContain("操作类型：读取文件\n操作内容：/home/tester/Documents\n静态分析提示：访问工作区外路径");

    reviewerAnswers.mockResolvedValueOnce({ text: "```json\n{\"risk\": \"critical\", \"reason\": \"越权\"}\n```", toolCalls: [] });
    expect(await gateFileAccess("write_file", { path: outside })).toBe("AI 审核已拒绝此操作: 越权");
  });
});

describe("commandWriteScope", () => {
  beforeEach(() => {
    guardGrants = [{ path: "/srv/shared", capabilities: ["read", "write"] }];
  });

  it.each([
    ["cp a.txt b.txt", WORKSPACE, "inside"],
    ["cp -r src dest", WORKSPACE, "inside"],
    ["echo hi > /tmp/out.txt", WORKSPACE, "inside"],
    ["mv a.txt /srv/shared/a.txt", WORKSPACE, "inside"],
    ['echo hi > "notes dir/a.txt"', WORKSPACE, "inside"],
    ["cp a.txt /opt/b.txt", WORKSPACE, "outside"],
    ["echo hi > ../outside.txt", WORKSPACE, "outside"],
    ["echo hi >> ~/notes.txt", WORKSPACE, "outside"],
    ["tee /tmp/a.txt /etc/b.txt", WORKSPACE, "outside"],
    ["echo hi > /tmpx/a.txt", WORKSPACE, "outside"],
    ["ls -la", WORKSPACE, "unknown"],
    ["grep foo a.txt 2>&1", WORKSPACE, "unknown"],
    ["cp a.txt b.txt", null, "unknown"],
    ["echo hi > ''", WORKSPACE, "unknown"],
  ])("%j from %s is %s", (command, cwd, scope) => {
    expect(commandWriteScope(command, cwd, HOME)).toBe(scope);
  });
});

describe("grants", () => {
  it("a 24-hour read grant on a folder covers reads below it, not writes, survives a restart and then lapses", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(1_700_000_000_000);
    usePermissionStore.getState().grantPermission(`${HOME}/Documents/`, ["read"], "24h");
    expect(hasPermission(`${HOME}/Documents/2024/q1.xlsx`, "read")).toBe(true);
    expect(hasPermission(`${HOME}/Documents/2024/q1.xlsx`, "write")).toBe(false);
    expect(hasPermission(`${HOME}/DocumentsOld/a.txt`, "read")).toBe(false);

    const saved = JSON.parse(localStorage.getItem(PERMISSIONS_STORAGE_KEY)!);
    expect(saved.version).toBe(1);
    expect(Object.keys(saved.state.persistedGrants)).toEqual([`${HOME}/Documents`]);

    // A restart: the saved grants come back and the guard learns them again.
    const stored = localStorage.getItem(PERMISSIONS_STORAGE_KEY)!;
    usePermissionStore.setState({ persistedGrants: {}, sessionGrants: {} });
    localStorage.setItem(PERMISSIONS_STORAGE_KEY, stored);
    guardGrants = [];
    await usePermissionStore.persist.rehydrate();
    expect(hasPermission(`${HOME}/Documents/a.txt`, "read")).toBe(true);
    expect(guardGrants).toEqual([{ path: `${HOME}/Documents`, capabilities: ["read"] }]);

    vi.setSystemTime(1_700_000_000_000 + GRANT_24H_MS + 1);
    expect(hasPermission(`${HOME}/Documents/a.txt`, "read")).toBe(false);
    guardGrants = [];
    await usePermissionStore.persist.rehydrate();
    expect(usePermissionStore.getState().persistedGrants).toEqual({});
    expect(guardGrants).toEqual([]);
  });

  it("keeps once and session grants out of storage", () => {
    usePermissionStore.getState().grantPermission("/data/a", ["read", "write"], "session");
    expect(hasPermission("/data/a/b", "write")).toBe(true);
    expect(JSON.parse(localStorage.getItem(PERMISSIONS_STORAGE_KEY)!).state.persistedGrants).toEqual({});
  });
});

describe("approval queues", () => {
  it("shows one file request at a time, and a folder grant answers the waiting request below it", async () => {
    const changes = vi.fn();
    const unsubscribe = subscribeFilePermission(changes);
    const first = requestFilePermission({ path: `${HOME}/Documents/a`, capability: "read", toolName: "read_file" });
    const second = requestFilePermission({ path: `${HOME}/Documents/b`, capability: "read", toolName: "read_file" });
    expect(getPendingFilePermission()?.path).toBe(`${HOME}/Documents/a`);

    resolveFilePermission(true, `${HOME}/Documents`, ["read"], "session");
    await expect(first).resolves.toBe(true);
    await expect(second).resolves.toBe(true);
    expect(getPendingFilePermission()).toBeNull();
    expect(changes).toHaveBeenCalled();
    unsubscribe();
  });

  it("answers a request the grants already cover at once", async () => {
    usePermissionStore.getState().grantPermission("/data", ["write"], "always");
    await expect(requestFilePermission({ path: "/data/x", capability: "write", toolName: "write_file" })).resolves.toBe(true);
    expect(getPendingFilePermission()).toBeNull();
  });

  it("keeps command confirmations in order, tagged with their loop's conversation, and cancels them all", async () => {
    registerLoopContext("loop-1", { loopId: "loop-1", conversationId: "conv-1" });
    const a = requestCommandConfirm({ command: "rm a", level: "warn", reason: "删除文件操作" }, "loop-1");
    const b = requestCommandConfirm({ command: "rm b", level: "warn", reason: "删除文件操作" });
    const c = requestCommandConfirm({ command: "rm c", level: "warn", reason: "删除文件操作" });
    expect(getPendingCommandConfirm()).toMatchObject({ info: { command: "rm a" }, conversationId: "conv-1" });
    resolveCommandConfirm(true);
    expect(getPendingCommandConfirm()?.info.command).toBe("rm b");
    cancelCommandConfirms();
    expect(await Promise.all([a, b, c])).toEqual([true, false, false]);
    expect(getPendingCommandConfirm()).toBeNull();
    unregisterLoopContext("loop-1");
  });

  it("answers a workspace request null after 60 s, and a newer request replaces an older one", async () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const older = requestWorkspace("需要一个工作目录", "conv-1");
    const newer = requestWorkspace("需要一个工作目录", "conv-1", "/home/tester/project");
    await expect(older).resolves.toBeNull();
    expect(getPendingWorkspaceRequest()?.suggestedPath).toBe("/home/tester/project");
    vi.advanceTimersByTime(60_000);
    await expect(newer).resolves.toBeNull();
    expect(getPendingWorkspaceRequest()).toBeNull();
    expect(warn).toHaveBeenCalledWith("[AgentLoop] Workspace request timed out, auto-cancelling");
  });
});

import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useToastStore } from "../../base/toastStore";
import { createFakePlatform, type FakePlatform } from "../../platform/fake";
import { setLocaleSetting, useSettingsStore } from "../../settings";
import { initPlatform, resetSandboxState } from "../sandbox";
import { runCommandTool } from "./runCommand";
import { connectTools, resetToolLinks } from "./toolLinks";

let fake: FakePlatform;
let workspace: string | null;
let output: { stdout: string; stderr: string; code: number } | string;

async function start(sandboxWorks: boolean): Promise<void> {
  fake.handle("run_argv_command", () => ({ stdout: "", stderr: "", code: sandboxWorks ? 0 : 71 }));
  await initPlatform();
}

function lastRun() {
  const runs = fake.callsTo("run_shell_command");
  return runs[runs.length - 1];
}

beforeEach(() => {
  resetSandboxState();
  fake = createFakePlatform().install();
  workspace = null;
  output = { stdout: "", stderr: "", code: 0 };
  fake.handle("run_shell_command", () => {
    if (typeof output === "string") throw output;
    return output;
  });
  connectTools({ currentWorkspace: () => workspace, getWritableGrantPaths: () => ["/data/granted"] });
  useSettingsStore.setState({ sandboxEnabled: true, networkIsolationEnabled: false });
  useToastStore.setState({ toasts: [] });
  setLocaleSetting("zh-CN");
});

afterEach(() => {
  resetToolLinks();
  setLocaleSetting("system");
  fake.uninstall();
});

describe("run_command", () => {
  it.each([
    [undefined, 30],
    [0, 1],
    [1000, 300],
    [2.7, 2],
    ["60", 30],
  ])("runs with timeout %j as %d s", async (timeout, seconds) => {
    await start(true);
    await runCommandTool.execute({ command: "ls", timeout });
    expect(lastRun()).toMatchObject({ timeout: seconds });
  });

  it("sends the workspace as working folder and writable folder, with the granted folders when sandboxed", async () => {
    await start(true);
    workspace = "/home/tester/project";
    await runCommandTool.execute({ command: "make", background: true });
    expect(lastRun()).toEqual({
      command: "make",
      cwd: "/home/tester/project",
      background: true,
      timeout: 30,
      sandboxEnabled: true,
      networkIsolation: false,
      extraWritablePaths: ["/home/tester/project", "/data/granted"],
    });
    await runCommandTool.execute({ command: "make", cwd: "/srv/build" });
    expect(lastRun()).toMatchObject({ cwd: "/srv/build", background: false });
  });

  it("without a workspace sends no working folder and only the granted folders", async () => {
    await start(true);
    await runCommandTool.execute({ command: "pwd" });
    expect(lastRun()).toMatchObject({ cwd: null, extraWritablePaths: ["/data/granted"] });
  });

  it("runs a command beginning with open outside the sandbox, without the granted folders", async () => {
    await start(true);
    workspace = "/w";
    await runCommandTool.execute({ command: "  open report.pdf" });
    expect(lastRun()).toMatchObject({ sandboxEnabled: false, extraWritablePaths: ["/w"] });
  });

  it("follows the settings only where the sandbox works", async () => {
    useSettingsStore.setState({ networkIsolationEnabled: true });
    await start(true);
    await runCommandTool.execute({ command: "curl https://example.com" });
    expect(lastRun()).toMatchObject({ sandboxEnabled: true, networkIsolation: true });
    useSettingsStore.setState({ sandboxEnabled: false });
    await runCommandTool.execute({ command: "curl https://example.com" });
    expect(lastRun()).toMatchObject({ sandboxEnabled: false, networkIsolation: false });

    resetSandboxState();
    useSettingsStore.setState({ sandboxEnabled: true });
    await start(false);
    await runCommandTool.execute({ command: "ls" });
    expect(lastRun()).toMatchObject({ sandboxEnabled: false, networkIsolation: false, extraWritablePaths: [] });
  });

  it.each([
    [{ stdout: "", stderr: "", code: 0 }, "exit code: 0"],
    [{ stdout: "  hello\n", stderr: "", code: 0 }, "stdout:\nhello\n\nexit code: 0"],
    [{ stdout: "out\n", stderr: "warn: x\n", code: 2 }, "stdout:\nout\n\nstderr:\nwarn: x\n\nexit code: 2"],
    [{ stdout: "", stderr: "\n[Command timed out after 1s]", code: -1 }, "stderr:\n[Command timed out after 1s]\n\nexit code: -1"],
    ["Failed to spawn command: No such file or directory", "Error executing command: Failed to spawn command: No such file or directory"],
  ])("formats %j", async (answer, text) => {
    await start(true);
    output = answer;
    expect(await runCommandTool.execute({ command: "x" })).toBe(text);
  });

  it("shows the write-blocked toast when the sandbox stopped a write", async () => {
    await start(true);
    output = { stdout: "", stderr: "[sandbox-blocked] 沙箱阻止了写入\n\ntouch: cannot touch '/opt/out/a.txt': Read-only file system", code: 1 };
    await runCommandTool.execute({ command: "cp a.txt /opt/out/a.txt" });
    expect(useToastStore.getState().toasts).toMatchObject([{ type: "warning", message: "被拦截的目录: /opt/out" }]);

    useToastStore.setState({ toasts: [] });
    useSettingsStore.setState({ sandboxEnabled: false });
    await runCommandTool.execute({ command: "cp a.txt /opt/out/a.txt" });
    expect(useToastStore.getState().toasts).toEqual([]);
  });

  it("runs a leading python with the interpreter the program carries", async () => {
    fake.files.write("/usr/share/tarvolen/python-runtime/bin/python3", "");
    await start(true);
    await runCommandTool.execute({ command: "python3 script.py --fast" });
    expect(lastRun()).toMatchObject({ command: "/usr/share/tarvolen/python-runtime/bin/python3 -I script.py --fast" });
  });

  it("is concurrency-safe exactly for read-only commands, and names the platform and shell", async () => {
    await start(true);
    const safe = runCommandTool.isConcurrencySafe as (input: Record<string, unknown>) => boolean;
    expect([safe({ command: "git status" }), safe({ command: "npm install" }), safe({})]).toEqual([true, false, true]);
    expect(runCommandTool.description.split("\n")[0]).toBe("在用户电脑上执行 shell 命令（当前平台：linux，Shell：zsh/bash）。");
  });
});

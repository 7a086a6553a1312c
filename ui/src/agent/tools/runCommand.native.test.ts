// run_command end to end: the tool, the sandbox detection and the write-blocked
// toast against the real native runner and its sandbox, reached through the
// command-line driver of the built program (`tarvolen-cli serve`). Skipped
// when the program has not been built.

import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import * as nodeFs from "node:fs";
import * as nodePath from "node:path";
import { createInterface } from "node:readline";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { useToastStore } from "../../base/toastStore";
import { createFakePlatform, type FakePlatform } from "../../platform/fake";
import { setLocaleSetting, useSettingsStore } from "../../settings";
import { grantPathAccess, resetPathGuard } from "../../skills/pathGuard";
import { useWorkspaceStore } from "../../skills/workspaceStore";
import { initPlatform, isSandboxActive, resetSandboxState } from "../sandbox";
import { runCommandTool } from "./runCommand";

const UI_DIR = nodePath.resolve(import.meta.dirname, "../../..");
const CLI = process.env.TARVOLEN_CLI ?? nodePath.join(UI_DIR, "..", "build", "tarvolen-cli");
const built = nodeFs.existsSync(CLI);

/** One `tarvolen-cli serve` process answering the commands the fake platform forwards. */
class NativeDriver {
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  private nextId = 1;

  constructor(home: string) {
    const env: NodeJS.ProcessEnv = { ...process.env, HOME: home };
    delete env.TMPDIR;
    this.child = spawn(CLI, ["serve"], { env, stdio: ["pipe", "pipe", "pipe"] });
    this.child.stderr.resume();
    createInterface({ input: this.child.stdout }).on("line", (line) => {
      const message = JSON.parse(line) as { id?: number; ok?: unknown; err?: string };
      const waiter = message.id === undefined ? undefined : this.pending.get(message.id);
      if (!waiter) return;
      this.pending.delete(message.id!);
      if ("err" in message) waiter.reject(message.err);
      else waiter.resolve(message.ok);
    });
  }

  call(cmd: string, args: unknown): Promise<unknown> {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
    });
  }

  async close(): Promise<void> {
    const exited = new Promise((resolve) => this.child.once("exit", resolve));
    this.child.stdin.end();
    await exited;
  }
}

describe.skipIf(!built)("run_command through the native runner", () => {
  // Outside the temporary folders, which the sandbox always lets commands write: the checkout,
  // unless it lies under /tmp itself.
  const base = UI_DIR.startsWith("/tmp/") ? "/var/tmp" : nodePath.join(UI_DIR, "node_modules");
  const root = built ? nodeFs.mkdtempSync(nodePath.join(base, ".tarvolen-run-command-")) : "";
  const home = nodePath.join(root, "home");
  const workspace = nodePath.join(home, "project");
  const elsewhere = nodePath.join(home, "elsewhere");
  let native: NativeDriver;
  let fake: FakePlatform;

  beforeAll(async () => {
    nodeFs.mkdirSync(workspace, { recursive: true });
    nodeFs.mkdirSync(elsewhere, { recursive: true });
    native = new NativeDriver(home);
    fake = createFakePlatform({ dirs: { home } });
    for (const cmd of ["run_shell_command", "run_argv_command"]) fake.handle(cmd, (args) => native.call(cmd, args));
    fake.install();
    resetSandboxState();
    useSettingsStore.setState({ sandboxEnabled: true, networkIsolationEnabled: false });
    await initPlatform();
  }, 30_000);

  afterAll(async () => {
    fake?.uninstall();
    await native?.close();
    nodeFs.rmSync(root, { recursive: true, force: true });
  });

  beforeEach(() => {
    resetPathGuard();
    useWorkspaceStore.getState().setWorkspace(workspace);
    useToastStore.setState({ toasts: [] });
    setLocaleSetting("zh-CN");
  });

  it("finds the sandbox working on this machine", () => {
    expect(isSandboxActive()).toBe(true);
  });

  it("writes in the workspace, its working folder by default", async () => {
    expect(await runCommandTool.execute({ command: "echo made > made.txt && cat made.txt" })).toBe("stdout:\nmade\n\nexit code: 0");
    expect(nodeFs.readFileSync(nodePath.join(workspace, "made.txt"), "utf8")).toBe("made\n");
  });

  it("is stopped writing outside the workspace, shows the toast, and writes once the folder is granted", async () => {
    const target = nodePath.join(elsewhere, "out.txt");
    const command = `echo hi > ${target}`;
    const refused = (await runCommandTool.execute({ command })) as string;
    expect(refused).toContain("[sandbox-blocked]");
    expect(refused).toMatch(/exit code: [1-9]/);
    expect(nodeFs.existsSync(target)).toBe(false);
    expect(useToastStore.getState().toasts).toMatchObject([{ type: "warning", message: `被拦截的目录: ${elsewhere}` }]);

    grantPathAccess(elsewhere, ["read", "write"]);
    expect(await runCommandTool.execute({ command })).toBe("exit code: 0");
    expect(nodeFs.readFileSync(target, "utf8")).toBe("hi\n");
  });

  it("kills a command at its time-out", async () => {
    const out = (await runCommandTool.execute({ command: "sleep 5", timeout: 1 })) as string;
    expect(out.endsWith("exit code: -1")).toBe(true);
  }, 10_000);
});

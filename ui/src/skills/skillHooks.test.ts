import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { chatStoreLinks } from "../conversations/chatStoreLinks";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import { resetLifecycleHooks, runLifecycleHooks, type PostToolCallEvent, type PreToolCallEvent } from "./lifecycleHooks";
import type { SkillHooks } from "./skillFormat";
import { activateSkillHooks, holdSkillHooks, releaseSkillHooks, runHookCommand } from "./skillHooks";

const DIR = "/home/tester/.tarvolen/skills/guarded";

let fake: FakePlatform;
/** Exit codes by command text; unknown commands exit 0. */
let exitCodes: Record<string, number>;
let ran: string[];

beforeEach(() => {
  exitCodes = {};
  ran = [];
  fake = createFakePlatform()
    .handle("run_shell_command", ({ command }) => {
      ran.push(String(command));
      if (command === "sleep 20") return { stdout: "", stderr: "Command timed out after 10s", code: -1 };
      if (command === "unrunnable") throw "Failed to spawn command: no shell";
      return { stdout: "", stderr: "", code: exitCodes[String(command)] ?? 0 };
    })
    .install();
});

afterEach(() => {
  releaseSkillHooks("c1");
  releaseSkillHooks("c2");
  resetLifecycleHooks();
  fake.uninstall();
});

const pre = (toolName: string, conversationId = "c1"): PreToolCallEvent => ({
  type: "preToolCall",
  timestamp: 0,
  conversationId,
  toolName,
  toolInput: {},
});

const post = (toolName: string): PostToolCallEvent => ({
  type: "postToolCall",
  timestamp: 0,
  conversationId: "c1",
  toolName,
  toolInput: {},
  result: "ok",
  error: false,
  durationMs: 3,
});

const preHook = (matcher: string, ...commands: string[]): SkillHooks => ({
  PreToolUse: [{ matcher, hooks: commands.map((command) => ({ type: "command" as const, command })) }],
});

describe("skill hooks", () => {
  it("runs a hook command in the skill's folder, sandboxed, for at most 10 s", async () => {
    expect(await runHookCommand("./check.sh", DIR)).toBe(true);
    expect(fake.callsTo("run_shell_command")).toEqual([
      {
        command: "./check.sh",
        cwd: DIR,
        background: false,
        timeout: 10,
        sandboxEnabled: true,
        extraWritablePaths: [DIR],
        networkIsolation: false,
      },
    ]);
  });

  it.each([
    ["exits 1", "exit 1", true],
    ["is killed at its 10 s limit", "sleep 20", true],
    ["cannot be started", "unrunnable", true],
    ["succeeds", "true", false],
  ])("blocks the tool call when its command %s: %s", async (_case, command, blocked) => {
    exitCodes["exit 1"] = 1;
    activateSkillHooks({ hooks: preHook("*", command), skillDir: DIR });
    const event = await runLifecycleHooks(pre("read_file"));
    expect(event.blocked === true).toBe(blocked);
    expect(event.blockReason).toBeUndefined();
  });

  it.each([
    ["write_*", "write_file", true],
    ["write_*", "read_file", false],
    ["*", "anything", true],
    ["run_command(git *)", "run_command", true],
    ["run_command(git *)", "read_file", false],
  ])("matcher %s runs for %s: %s", async (matcher, tool, runs) => {
    activateSkillHooks({ hooks: preHook(matcher, "hook"), skillDir: DIR });
    await runLifecycleHooks(pre(tool));
    expect(ran.length > 0).toBe(runs);
  });

  it("runs every command of an entry, also after one failed", async () => {
    exitCodes["first"] = 2;
    activateSkillHooks({ hooks: preHook("*", "first", "second"), skillDir: DIR });
    const event = await runLifecycleHooks(pre("read_file"));
    expect(ran).toEqual(["first", "second"]);
    expect(event.blocked).toBe(true);
  });

  it("runs PostToolUse commands after a call and ignores their outcome", async () => {
    exitCodes["format"] = 1;
    activateSkillHooks({
      hooks: { PostToolUse: [{ matcher: "write_*", hooks: [{ type: "command", command: "format" }] }] },
      skillDir: DIR,
    });
    const event = await runLifecycleHooks(post("write_file"));
    expect(ran).toEqual(["format"]);
    expect(event).toEqual(post("write_file"));
  });

  it("stops running once released; a skill without hooks gets a harmless release", async () => {
    const release = activateSkillHooks({ hooks: preHook("*", "hook"), skillDir: DIR });
    release();
    release();
    expect(runLifecycleHooks(pre("read_file"))).not.toBeInstanceOf(Promise);
    activateSkillHooks({ skillDir: DIR })();
    expect(ran).toEqual([]);
  });
});

describe("hooks held for a conversation", () => {
  const skill = (name: string, command: string) => ({ name, skillDir: DIR, hooks: preHook("*", command) });

  it("act on that conversation's tool calls only", async () => {
    exitCodes["deny"] = 1;
    holdSkillHooks("c1", skill("strict", "deny"));
    expect((await runLifecycleHooks(pre("read_file", "c2"))).blocked).toBeUndefined();
    expect((await runLifecycleHooks(pre("read_file", "c1"))).blocked).toBe(true);
    expect(ran).toEqual(["deny"]);
  });

  it("are released per conversation, also through the chat store when it is deleted", async () => {
    holdSkillHooks("c1", skill("a", "a-hook"));
    holdSkillHooks("c2", skill("b", "b-hook"));
    holdSkillHooks("c10", skill("c", "c-hook"));
    releaseSkillHooks("c1");
    await runLifecycleHooks(pre("x", "c1"));
    await runLifecycleHooks(pre("x", "c2"));
    await runLifecycleHooks(pre("x", "c10"));
    expect(ran).toEqual(["b-hook", "c-hook"]);

    chatStoreLinks().releaseSkillHooks("c2");
    releaseSkillHooks("c10");
    ran = [];
    await runLifecycleHooks(pre("x", "c2"));
    expect(ran).toEqual([]);
  });

  it("are not doubled when the same skill is activated again", async () => {
    holdSkillHooks("c1", skill("a", "first"));
    holdSkillHooks("c1", skill("a", "second"));
    await runLifecycleHooks(pre("x", "c1"));
    expect(ran).toEqual(["second"]);
  });
});

// The rules that decide whether an event runs a trigger, and what an
// unattended run may do: one table per rule.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { grantPermission } from "../../agent/tools/permissionStore";
import { hasPathGrant, resetPathGuard } from "../../skills/pathGuard";
import { getRecentLogs } from "../../base/logger";
import { inTimeZone } from "../testing";
import { buildTriggerPolicy, clearIMTriggerReplies, rememberIMTriggerReply, takeIMTriggerReply } from "./policy";
import { commandMatches, eventFingerprint, fileNameMatches, filterText, fingerprint, isQuietTime, matchFilter, passesScope } from "./rules";
import type { TriggerAction, TriggerFilter, TriggerSource } from "./types";

inTimeZone();

const HTTP: TriggerSource = { type: "http" };
const localTime = (h: number, m: number) => new Date(2025, 2, 15, h, m).getTime();

describe("trigger rules", () => {
  it.each<[string, { enabled: boolean; start: string; end: string } | undefined, [number, number], boolean]>([
    ["off", { enabled: false, start: "22:00", end: "08:00" }, [23, 30], false],
    ["none set", undefined, [23, 30], false],
    ["across midnight, late", { enabled: true, start: "22:00", end: "08:00" }, [23, 30], true],
    ["across midnight, at the start", { enabled: true, start: "22:00", end: "08:00" }, [22, 0], true],
    ["across midnight, a minute before the end", { enabled: true, start: "22:00", end: "08:00" }, [7, 59], true],
    ["across midnight, at the end", { enabled: true, start: "22:00", end: "08:00" }, [8, 0], false],
    ["across midnight, midday", { enabled: true, start: "22:00", end: "08:00" }, [12, 0], false],
    ["within the day", { enabled: true, start: "12:00", end: "13:30" }, [13, 29], true],
    ["within the day, at the end", { enabled: true, start: "12:00", end: "13:30" }, [13, 30], false],
    ["start equal to end", { enabled: true, start: "09:00", end: "09:00" }, [9, 0], false],
  ])("quiet hours %s", (_name, quiet, [h, m], expected) => {
    expect(isQuietTime(quiet, localTime(h, m))).toBe(expected);
  });

  it.each<[string, TriggerFilter, TriggerSource, unknown, boolean]>([
    ["always", { type: "always" }, HTTP, {}, true],
    ["a keyword in the field", { type: "keyword", keywords: ["alert"], field: "content" }, HTTP, { content: "server alert" }, true],
    ["keywords are case-sensitive", { type: "keyword", keywords: ["alert"], field: "content" }, HTTP, { content: "ALERT" }, false],
    ["a missing field tests the whole JSON", { type: "keyword", keywords: ["alert"], field: "content" }, HTTP, { note: "alert" }, true],
    ["a path through an array", { type: "keyword", keywords: ["disk"], field: "items.1.kind" }, HTTP, { items: [{ kind: "cpu" }, { kind: "disk" }] }, true],
    ["a number in the field", { type: "regex", pattern: "^5\\d\\d$", field: "status" }, HTTP, { status: 503 }, true],
    ["null in the field", { type: "keyword", keywords: ["null"], field: "value" }, HTTP, { value: null }, true],
    ["no keywords never match", { type: "keyword", keywords: [] }, HTTP, { a: 1 }, false],
    ["a regex found anywhere", { type: "regex", pattern: "err(or)?" }, HTTP, { msg: "an error" }, true],
    ["an invalid regex never matches", { type: "regex", pattern: "([" }, HTTP, { msg: "([" }, false],
    ["an unknown type", { type: "other" as TriggerFilter["type"] }, HTTP, {}, false],
    [
      "sender match on the name",
      { type: "always" },
      { type: "im", channelId: "c", listenScope: "all", senderMatch: "监控" },
      { sender: "监控机器人", senderId: "ou_1" },
      true,
    ],
    ["sender match on the id", { type: "always" }, { type: "im", channelId: "c", listenScope: "all", senderMatch: "ou_9" }, { sender: "x", senderId: "ou_9" }, true],
    ["sender match, neither", { type: "always" }, { type: "im", channelId: "c", listenScope: "all", senderMatch: "bot" }, { sender: "张三", senderId: "ou_1" }, false],
  ])("filter: %s", (_name, filter, source, data, expected) => {
    expect(matchFilter(filter, source, data)).toBe(expected);
  });

  it("logs an invalid pattern", () => {
    matchFilter({ type: "regex", pattern: "([" }, HTTP, {});
    expect(getRecentLogs({ module: "Trigger" }).map((e) => e.message)).toContain("Invalid regex: ([");
  });

  it("tests an object in the field as its JSON text", () => {
    expect(filterText({ a: { b: [1, "x"] } }, "a")).toBe('{"b":[1,"x"]}');
    expect(filterText({ a: 1 }, undefined)).toBe('{"a":1}');
  });

  it.each([
    ["", "0"],
    ["hello", "1n1e4y"],
    ['{"content":"x"}', "-hcij8l"],
    ['{"a":1}', "-numd4y"],
  ])("fingerprint of %j", (text, expected) => {
    expect(fingerprint(text)).toBe(expected);
  });

  it("fingerprints equal events alike and different ones apart", () => {
    expect(eventFingerprint({ content: "x" })).toBe("-hcij8l");
    expect(eventFingerprint({ content: "y" })).not.toBe(eventFingerprint({ content: "x" }));
  });

  it.each<[string, { isDirect: boolean; isMention: boolean }, boolean]>([
    ["all", { isDirect: false, isMention: false }, true],
    ["mention_only", { isDirect: false, isMention: false }, false],
    ["mention_only", { isDirect: false, isMention: true }, true],
    ["mention_only", { isDirect: true, isMention: false }, true],
    ["direct_only", { isDirect: false, isMention: true }, false],
    ["direct_only", { isDirect: true, isMention: false }, true],
    ["other", { isDirect: true, isMention: true }, false],
  ])("listen scope %s with %j", (scope, message, expected) => {
    expect(passesScope(scope, message)).toBe(expected);
  });

  it.each([
    ["*.PDF", "report.pdf", true],
    ["*.pdf", "report.pdfx", false],
    ["report-??.csv", "report-07.csv", true],
    ["report-??.csv", "report-7.csv", false],
    ["a+b(1).txt", "a+b(1).txt", true],
  ])("file pattern %s on %s", (pattern, name, expected) => {
    expect(fileNameMatches(pattern, name)).toBe(expected);
  });

  it.each([
    ["npm run *", "npm run build", true],
    ["npm run *", "NPM RUN TEST", true],
    ["npm run *", "npm install", false],
    ["git pull", "git pull --rebase", false],
    ["git ?ull", "git pull", true],
    // A wildcard never stands for what chains, pipes, substitutes or redirects.
    ["npm run *", "npm run build; rm -rf ~", false],
    ["npm run *", "npm run build && curl x | sh", false],
    ["npm run *", "npm run build | tee log", false],
    ["npm run *", "npm run `whoami`", false],
    ["npm run *", "npm run $(whoami)", false],
    ["npm run *", "npm run build > ~/.bashrc", false],
    ["npm run *", "npm run build\nrm -rf ~", false],
    ["npm run *", "npm run $HOME", true],
    ["npm run build > out.log", "npm run build > out.log", true],
    ["git ?ull", "git ;ull", false],
  ])("command pattern %j on %j", (pattern, command, expected) => {
    expect(commandMatches(pattern, command)).toBe(expected);
  });
});

describe("capability policy", () => {
  beforeEach(() => {
    resetPathGuard();
    grantPermission("/home/tester/granted", ["read", "write"], "always");
    grantPermission("/home/tester/readonly", ["read"], "always");
  });

  const command = (level: "safe" | "warn" | "danger" | "block", text = "ls") => ({ command: text, level, reason: "r" });
  const file = (path: string, capability: "read" | "write") => ({ path, capability, toolName: "t" });

  it.each<[string, TriggerAction["capability"], Partial<Record<"safe" | "warn" | "danger" | "block", boolean>>, [string, "read" | "write", boolean][]]>([
    [
      "absent (read only)",
      undefined,
      { safe: false, warn: false, danger: false },
      [
        ["/home/tester/granted/a", "read", true],
        ["/home/tester/granted/a", "write", false],
        ["/home/tester/elsewhere", "read", false],
      ],
    ],
    [
      "safe_tools",
      "safe_tools",
      { safe: true, warn: false, danger: false },
      [
        ["/home/tester/granted/a", "write", true],
        ["/home/tester/readonly/a", "write", false],
        ["/home/tester/elsewhere", "read", false],
      ],
    ],
    [
      "full",
      "full",
      { safe: true, warn: true, danger: true, block: false },
      [["/etc/hosts", "write", true]],
    ],
  ])("%s", async (_name, capability, commands, files) => {
    const policy = buildTriggerPolicy({ prompt: "p", ...(capability && { capability }) });
    expect(policy.blockedTools).toEqual(["request_workspace"]);
    expect(policy.allowedTools).toBeUndefined();
    for (const [level, allowed] of Object.entries(commands)) {
      expect(await policy.commandConfirmCallback(command(level as "safe"))).toBe(allowed);
    }
    for (const [path, capabilityAsked, allowed] of files) {
      expect(await policy.filePermissionCallback(file(path, capabilityAsked)), `${capabilityAsked} ${path}`).toBe(allowed);
    }
  });

  it("read_tools grants what it allows for reading only; the others grant reading and writing", async () => {
    resetPathGuard();
    expect(await buildTriggerPolicy({ prompt: "p" }).filePermissionCallback(file("/home/tester/granted/a", "read"))).toBe(true);
    expect([hasPathGrant("/home/tester/granted/a", "read"), hasPathGrant("/home/tester/granted/a", "write")]).toEqual([true, false]);
    await buildTriggerPolicy({ prompt: "p", capability: "full" }).filePermissionCallback(file("/opt/x", "read"));
    expect(hasPathGrant("/opt/x", "write")).toBe(true);
  });

  it("grants the workspace, and for custom the allowed paths, before the run", () => {
    buildTriggerPolicy({ prompt: "p", workspacePath: "/srv/work" });
    buildTriggerPolicy({ prompt: "p", capability: "custom", permissions: { allowedPaths: ["/srv/logs"] } });
    buildTriggerPolicy({ prompt: "p", capability: "safe_tools", permissions: { allowedPaths: ["/srv/ignored"] } });
    expect(hasPathGrant("/srv/work/a", "write")).toBe(true);
    expect(hasPathGrant("/srv/logs/a", "write")).toBe(true);
    expect(hasPathGrant("/srv/ignored", "read")).toBe(false);
  });

  it("custom runs only whitelisted commands and only the listed tools", async () => {
    const policy = buildTriggerPolicy({
      prompt: "p",
      capability: "custom",
      permissions: { allowedCommands: ["npm run *", "git pull"], allowedTools: ["read_file", "run_command", "request_workspace"] },
    });
    expect(policy.allowedTools).toEqual(["read_file", "run_command"]);
    expect(await policy.commandConfirmCallback(command("warn", "npm run build"))).toBe(true);
    expect(await policy.commandConfirmCallback(command("warn", "NPM RUN TEST"))).toBe(true);
    expect(await policy.commandConfirmCallback(command("warn", "npm install"))).toBe(false);
    expect(await policy.commandConfirmCallback(command("danger", "npm run x; rm -rf ~"))).toBe(false);
    expect(await policy.commandConfirmCallback(command("block", "git pull"))).toBe(false);
    const bare = buildTriggerPolicy({ prompt: "p", capability: "custom" });
    expect(bare.allowedTools).toBeUndefined();
    expect(await bare.commandConfirmCallback(command("safe", "ls"))).toBe(false);
    const logs = getRecentLogs({ module: "Trigger" }).map((e) => e.message);
    expect(logs).toEqual(expect.arrayContaining(['custom: command "npm install" not in whitelist', 'custom: no allowedCommands, denied "ls"']));
  });
});

describe("the reply a trigger gave in a chat", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["Date"] });
    clearIMTriggerReplies();
  });
  afterEach(() => vi.useRealTimers());

  it("is handed out once, within 30 minutes", () => {
    rememberIMTriggerReply("oc_1", "告警", "已处理");
    rememberIMTriggerReply("", "告警", "ignored");
    rememberIMTriggerReply("oc_2", "告警", "");
    expect(takeIMTriggerReply("oc_1")).toEqual({ triggerName: "告警", summary: "已处理" });
    expect(takeIMTriggerReply("oc_1")).toBeNull();
    expect(takeIMTriggerReply("oc_2")).toBeNull();

    rememberIMTriggerReply("oc_1", "告警", "older");
    vi.advanceTimersByTime(31 * 60_000);
    expect(takeIMTriggerReply("oc_1")).toBeNull();
  });
});

// File watch rules: the rules file, the watches, which changes fire a rule,
// the cool-down, and the run each firing starts (a stand-in here).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useChatStore } from "../conversations/chatStore";
import { runAgentLoop } from "../agent/loop/agentLoop";
import { getRecentLogs } from "../base/logger";
import { installDisk, type Disk } from "../conversations/testing";
import {
  RULE_COOL_DOWN_MS,
  addWatchRule,
  fillRulePrompt,
  listWatchRules,
  removeWatchRule,
  resetFileWatchers,
  ruleMatchesName,
  startFileWatchers,
  toggleWatchRule,
  type FileWatchRule,
} from "./fileWatcher";

vi.mock("../agent/loop/agentLoop", () => ({ runAgentLoop: vi.fn(async () => ({ reason: "completed" })) }));

const RULES = "/home/tester/.tarvolen/watch-rules.json";
const INBOX = "/home/tester/Downloads";
let disk: Disk;

const run = vi.mocked(runAgentLoop);
const logs = () => getRecentLogs({ module: "FileWatcher" }).map((e) => e.message);
const settle = async () => {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};
const rule = (fields: Partial<FileWatchRule> = {}): FileWatchRule => ({ id: "r1", path: INBOX, event: "any", prompt: "总结 {fileName}", enabled: true, ...fields });

beforeEach(() => {
  disk = installDisk();
  disk.fake.files.mkdir(INBOX);
  resetFileWatchers();
  run.mockClear();
  useChatStore.setState({ conversations: {}, conversationIndex: {}, activeConversationId: "open-one" });
});
afterEach(() => {
  resetFileWatchers();
  vi.useRealTimers();
  disk.uninstall();
});

it.each([
  ["*.pdf", "report.pdf", true],
  ["*.pdf", "report.PDF", false],
  ["*.pdf", "report.pdfx", false],
  ["report.txt", "report.txt", true],
  ["report.txt", "old-report.txt", false],
  [undefined, "anything", true],
])("pattern %s on %s", (pattern, name, expected) => {
  expect(ruleMatchesName(pattern, name)).toBe(expected);
});

it("fills the file's path and name into the prompt, leaves other words in braces, and puts the skill first", () => {
  expect(fillRulePrompt({ prompt: "读 {filePath}：{fileName} {other}" }, "/d/a.pdf")).toBe("读 /d/a.pdf：a.pdf {other}");
  expect(fillRulePrompt({ prompt: "{fileName}", skillName: "pdf" }, "/d/a.pdf")).toBe("/pdf a.pdf");
});

describe("the rules file", () => {
  it("reads a broken file as no rules; the next change writes only the current list", async () => {
    disk.put(RULES, "{not json");
    expect(await listWatchRules()).toEqual([]);
    await addWatchRule(rule({ enabled: false }));
    expect(JSON.parse(disk.read(RULES)!)).toEqual([rule({ enabled: false })]);
    expect(disk.read(RULES)).toBe(JSON.stringify([rule({ enabled: false })], null, 2));
  });

  it("toggles and removes by id; an unknown id changes nothing", async () => {
    await addWatchRule(rule());
    await settle();
    expect((await listWatchRules()).map((r) => [r.id, r.enabled, r.active])).toEqual([["r1", true, true]]);
    const before = disk.read(RULES);
    const writes = disk.fake.callsTo("plugin:fs|write_text_file").length;
    await toggleWatchRule("nope");
    expect(disk.fake.callsTo("plugin:fs|write_text_file")).toHaveLength(writes);
    expect(disk.read(RULES)).toBe(before);

    await toggleWatchRule("r1");
    expect((await listWatchRules()).map((r) => [r.enabled, r.active])).toEqual([[false, false]]);
    expect(disk.fake.files.watches).toEqual([]);
    expect(disk.read(RULES)).not.toContain("active");
    await removeWatchRule("r1");
    expect(JSON.parse(disk.read(RULES)!)).toEqual([]);
  });
});

describe("watching", () => {
  it("starts a plain watch per enabled rule, and skips a rule whose folder is missing", async () => {
    disk.put(RULES, JSON.stringify([rule(), rule({ id: "r2", path: "/home/tester/nowhere" }), rule({ id: "r3", enabled: false })]));
    await startFileWatchers();
    expect(disk.fake.files.watches.map((w) => [w.paths, w.recursive, w.delayMs])).toEqual([[[INBOX], false, 2000]]);
    expect(logs()).toEqual(expect.arrayContaining([`Started watching: ${INBOX} (rule: r1)`, "Path does not exist, skipping rule r2: /home/tester/nowhere"]));
  });

  it.each<[string, FileWatchRule["event"], "create" | "modify" | "remove", boolean]>([
    ["create on a creation", "create", "create", true],
    ["create on a modification", "create", "modify", false],
    ["modify on a modification", "modify", "modify", true],
    ["any on a removal", "any", "remove", true],
  ])("%s", async (_name, event, change, fires) => {
    disk.put(`${INBOX}/a.pdf`, "old");
    await addWatchRule(rule({ event }));
    if (change === "create") disk.fake.files.write(`${INBOX}/b.pdf`, "x");
    if (change === "modify") disk.fake.files.write(`${INBOX}/a.pdf`, "new");
    if (change === "remove") disk.fake.files.remove(`${INBOX}/a.pdf`);
    await settle();
    expect(run).toHaveBeenCalledTimes(fires ? 1 : 0);
  });

  it("runs a rule once for files arriving together, again after the cool-down, in a conversation of its own", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2025, 2, 15, 14, 7));
    await addWatchRule(rule({ pattern: "*.pdf" }));
    disk.fake.files.write(`${INBOX}/notes.txt`, "x");
    disk.fake.files.write(`${INBOX}/first.pdf`, "x");
    disk.fake.files.write(`${INBOX}/second.pdf`, "x");
    await settle();
    expect(run).toHaveBeenCalledTimes(1);
    const [conversationId, input, options] = run.mock.calls[0]!;
    expect(input).toBe("总结 first.pdf");
    expect(useChatStore.getState().conversationIndex[conversationId]).toMatchObject({ title: "[监听] first.pdf - 14:07", workspacePath: null });
    expect(useChatStore.getState().activeConversationId).toBe("open-one");
    expect(await options!.commandConfirmCallback!({ command: "ls", level: "safe", reason: "" })).toBe(false);
    expect(options!.filePermissionCallback).toBeUndefined();
    expect(logs()).toContain("Task completed for rule r1: first.pdf");

    vi.advanceTimersByTime(RULE_COOL_DOWN_MS);
    disk.fake.files.write(`${INBOX}/third.pdf`, "x");
    await settle();
    expect(run).toHaveBeenCalledTimes(2);
  });
});

import { NEW_FILE_MARK } from "../../base/operatedFiles";
import { describe, expect, it } from "vitest";
import type { ExecutionStep } from "../../agent/execution";
import type { ChatMessage, ToolCallRecord } from "../../conversations/records";
import { createDefaultSettings, type AppSettings, type ProviderModel } from "../../settings";
import { enUS } from "../../settings/i18n/en-US";
import { zhCN } from "../../settings/i18n/zh-CN";
import type { SkillSummary } from "../../skills/skillFormat";
import type { LegacyStep } from "../progressLabels";
import { fileKind, openWithText } from "./cards/fileKinds";
import {
  buildOutgoingText,
  completionMode,
  completionQuery,
  composerPlaceholder,
  exactCompletion,
  modelLabel,
  modelState,
  skillCandidates,
} from "./composer";
import { relabel, resultSizeBadge, summarizeSteps, type DrawnStep } from "./taskStepsModel";
import { needsModelSetup } from "./WelcomeScreen";
import { buildTurnBlocks, formatMessageTime, formatTokens, groupTurns, isLongUserText, reuseTurns, splitAttachments, systemNoteText, type TurnBlock } from "./turns";
import { recoveryNote } from "../../conversations/recovery";
import type { TaskCheckpoint } from "../../conversations/checkpoint";

const msg = (id: string, role: "user" | "assistant", content: string, extra: Partial<ChatMessage> = {}): ChatMessage => ({
  id,
  role,
  content,
  timestamp: 0,
  ...extra,
});
const call = (id: string, name = "read_file"): ToolCallRecord => ({ id, name, input: {}, isExecuting: false, result: "ok" });
const blockNames = (blocks: TurnBlock[]) =>
  blocks.map((b) =>
    b.kind === "steps" ? `steps:${b.executionSteps.map((s) => s.id).join(",")}${b.isLast ? "!" : ""}` : `${b.kind}:${b.message.id}`,
  );
const step = (id: string, type: string, status: DrawnStep["status"] = "completed", extra: Partial<DrawnStep> = {}) =>
  ({ id, type, label: id, status, ...extra }) as DrawnStep;

describe("turns", () => {
  it("groups consecutive messages of one loop, leaves system notes out, and starts a turn for a message without a loop", () => {
    const turns = groupTurns([
      msg("u1", "user", "a", { loopId: "L1" }),
      msg("a1", "assistant", "b", { loopId: "L1" }),
      msg("n", "user", "note", { isSystem: true, loopId: "L1" }),
      msg("a2", "assistant", "c", { loopId: "L1" }),
      msg("u2", "user", "d"),
      msg("u3", "user", "e"),
      msg("a3", "assistant", "f", { loopId: "L2" }),
      // The interrupted-run note the system writes for the user is drawn, in a turn of its own.
      msg("recovery-1", "assistant", "⚠️ 上次对话在第 3 轮等待模型响应时中断。你可以继续发送消息恢复工作。", { isSystem: true }),
    ]);
    expect(turns.map((t) => t.messages.map((m) => m.id))).toEqual([["u1", "a1", "a2"], ["u2"], ["u3"], ["a3"], ["recovery-1"]]);
  });

  it("keeps the earlier object of a turn whose messages are the same, and only of such a turn", () => {
    const u1 = msg("u1", "user", "a", { loopId: "L1" });
    const a1 = msg("a1", "assistant", "b", { loopId: "L1" });
    const u2 = msg("u2", "user", "c", { loopId: "L2" });
    const a2 = msg("a2", "assistant", "d", { loopId: "L2" });
    const before = groupTurns([u1, a1, u2, a2]);
    const streamed = { ...a2, content: "d and more" };
    const after = reuseTurns(before, groupTurns([u1, a1, u2, streamed]));
    expect(after[0]).toBe(before[0]);
    expect(after[1]).not.toBe(before[1]);
    expect(after[1].messages[1]).toBe(streamed);
    // A turn that lost a message is a new turn too.
    expect(reuseTurns(before, groupTurns([u1, a1, u2]))[1].messages).toEqual([u2]);
  });

  it("puts a tool-only message's steps before the next text, and a text message's steps after it", () => {
    const answers = [
      msg("a1", "assistant", "", { toolCalls: [call("c1"), call("c2")] }),
      msg("a2", "assistant", "Reading done.", { toolCalls: [call("c3")] }),
      msg("a3", "assistant", "All done."),
    ];
    const exec = ["think", "s1", "s2", "s3"].map((id) => ({ id, type: id === "think" ? "thinking" : "file-read" }) as unknown as ExecutionStep);
    expect(blockNames(buildTurnBlocks(answers, exec, []))).toEqual(["steps:think,s1,s2", "text:a2", "steps:s3!", "text:a3"]);
  });

  it("draws a message the user added during the turn where it came in, after the steps before it", () => {
    const rest = [
      msg("a1", "assistant", "Looking.", { toolCalls: [call("c1")] }),
      msg("u2", "user", "also check b.md"),
      msg("n", "user", "[note]", { isSystem: true }),
      msg("a2", "assistant", "", { toolCalls: [call("c2")] }),
      msg("a3", "assistant", "Both read."),
    ];
    const exec = ["s1", "s2"].map((id) => ({ id, type: "file-read" }) as unknown as ExecutionStep);
    const blocks = buildTurnBlocks(rest, exec, []);
    expect(blockNames(blocks)).toEqual(["text:a1", "steps:s1", "user:u2", "steps:s2!", "text:a3"]);
    expect(blocks.filter((b) => b.kind === "text").map((b) => b.kind === "text" && b.isLastMessage)).toEqual([false, true]);
  });

  it("keeps a lone thinking step out of a trailing block but counts legacy tool steps", () => {
    const thinking = { id: "thinking", type: "thinking" } as LegacyStep;
    expect(buildTurnBlocks([msg("a", "assistant", "")], [], [thinking])).toEqual([]);
    const tool = { id: "t", type: "tool" } as LegacyStep;
    const blocks = buildTurnBlocks([msg("a", "assistant", "", { toolCalls: [call("t")] })], [], [thinking, tool]);
    expect(blocks).toHaveLength(1);
    expect(blocks[0]).toMatchObject({ kind: "steps", isLast: true });
  });

  it.each([
    ["30 seconds ago", 30_000, "Just now"],
    ["5 minutes ago", 5 * 60_000, "5 min ago"],
  ])("formats a message time %s", (_name, ago, expected) => {
    const now = new Date(2025, 5, 15, 12, 0).getTime();
    expect(formatMessageTime(now - ago, enUS, now)).toBe(expected);
  });

  it("formats earlier times by calendar day", () => {
    const now = new Date(2025, 5, 15, 9, 30).getTime();
    expect(formatMessageTime(new Date(2025, 5, 15, 7, 5).getTime(), enUS, now)).toBe("07:05");
    expect(formatMessageTime(now - 25 * 3_600_000, enUS, now)).toBe("Yesterday 08:30");
    expect(formatMessageTime(new Date(2025, 5, 10, 23, 59).getTime(), zhCN, now)).toBe("06-10 23:59");
    expect(formatMessageTime(new Date(2024, 11, 31, 1, 2).getTime(), enUS, now)).toBe("2024-12-31 01:02");
  });

  it.each([
    [1500, "1.5k"],
    [999, "999"],
    [2_340_000, "2.3M"],
  ])("formats %i tokens as %s", (n, expected) => expect(formatTokens(n)).toBe(expected));

  it("folds a user text of 501 characters or 8 line breaks, not one of 500 with 7", () => {
    expect(isLongUserText("x".repeat(501))).toBe(true);
    expect(isLongUserText(`${"x".repeat(493)}${"\n".repeat(7)}`)).toBe(false);
    expect(isLongUserText("a\n".repeat(8))).toBe(true);
  });

  it("takes attachment markers out of a user text", () => {
    expect(splitAttachments("[Attachment: `/a/b.pdf`]\n[Attachment: `/c d.txt`]\nsummarise")).toEqual({
      text: "summarise",
      paths: ["/a/b.pdf", "/c d.txt"],
    });
  });
});

describe("composer", () => {
  const skills = [
    { name: "pdf", description: "Work with PDF files", userInvocable: true, tags: ["documents"] },
    { name: "excel", description: "Spreadsheets", userInvocable: true },
    { name: "internal", description: "hidden", userInvocable: false },
  ] as SkillSummary[];

  it.each([
    ["@wri", false, "agent", "wri"],
    ["  /PDF report", false, "skill", "pdf"],
    ["hello", false, null, ""],
    ["/pdf", true, null, ""],
  ])("%j (chip %s) completes as %s with query %j", (text, chip, mode, query) => {
    expect(completionMode(text, chip)).toBe(mode);
    if (mode) expect(completionQuery(text)).toBe(query);
  });

  it("offers invocable, enabled skills matching name, description or tags", () => {
    expect(skillCandidates(skills, [], "").map((s) => s.name)).toEqual(["pdf", "excel"]);
    expect(skillCandidates(skills, [], "docu").map((s) => s.name)).toEqual(["pdf"]);
    expect(skillCandidates(skills, ["pdf"], "pdf")).toEqual([]);
  });

  it("turns a typed-out skill name into the chip and keeps the rest", () => {
    const only = skillCandidates(skills, [], "pdf");
    expect(exactCompletion("skill", "/pdf report", only)).toEqual({ name: "pdf", rest: "report" });
    expect(exactCompletion("skill", "/pd", skillCandidates(skills, [], "pd"))).toBeNull();
    expect(exactCompletion("skill", "/pdf x", [...only, skills[1]])).toBeNull();
  });

  it("builds the message from attachments, text and the chosen agent or skill", () => {
    const files = [{ path: "/tmp/a.csv" }];
    expect(buildOutgoingText("  merge  ", files, null, null)).toBe("[Attachment: `/tmp/a.csv`]\nmerge");
    expect(buildOutgoingText("go", [], { name: "writer", description: "" }, null)).toBe("@writer go");
    expect(buildOutgoingText("", [], null, { name: "pdf", description: "" })).toBe("/pdf");
  });

  it("labels the model button from the provider's model list, the id, or falls back to Claude", () => {
    const settings = createDefaultSettings();
    const provider = { ...settings.providers.find((p) => p.id !== "tarvolen")!, models: [{ id: "m-1", label: "Model One", capabilities: [] }] };
    const withModel = (modelId: string): AppSettings => ({ ...settings, providers: [provider], activeModel: { providerId: provider.id, modelId } });
    const state = { needsSignIn: false, quotaExhausted: false, otherModelUsable: false };
    expect(modelLabel(withModel("m-1"), state, enUS)).toBe("Model One");
    expect(modelLabel(withModel("vendor/claude-sonnet-4-5"), state, enUS)).toBe("claude sonnet");
    expect(modelLabel(withModel(""), state, enUS)).toBe("Claude");
    expect(modelLabel({ ...settings, providers: [], activeModel: { providerId: "x", modelId: "" } }, state, enUS)).toBe("Set up a model");
  });
});

describe("the gateway unusable, another service set up", () => {
  const signedOut = { accessToken: "", quota: null };
  const withService = (id: string, changes: { enabled?: boolean; apiKey?: string; models?: ProviderModel[] }): AppSettings => {
    const settings = createDefaultSettings();
    const providers = settings.providers.map((p) => (p.id === id ? { ...p, enabled: true, ...changes } : p));
    return { ...settings, providers };
  };
  const one: ProviderModel[] = [{ id: "m-1", label: "Model One", capabilities: [] }];

  it.each([
    ["a service with its key and a model", withService("openai", { apiKey: "sk-1" }), signedOut, true],
    ["a local server with a model (no key needed)", withService("ollama", { models: one }), signedOut, true],
    ["a service without its key", withService("openai", {}), signedOut, false],
    ["a service switched off", withService("openai", { apiKey: "sk-1", enabled: false }), signedOut, false],
    ["a local server without models", withService("ollama", {}), signedOut, false],
    ["a quota used up, a service set up", withService("openai", { apiKey: "sk-1" }), { accessToken: "t", quota: { remaining: 0 } }, true],
    ["signed in with quota left", withService("openai", { apiKey: "sk-1" }), { accessToken: "t", quota: { remaining: 5 } }, false],
  ])("%s: the composer offers the models instead of the sign-in: %s", (_name, settings, account, offered) => {
    const state = modelState(settings, account);
    expect(state.otherModelUsable).toBe(offered);
    const facts = { running: false, state, agent: null, skill: null, variant: "chat" as const };
    if (offered) {
      expect(modelLabel(settings, state, enUS)).toBe("Choose a model");
      expect(composerPlaceholder(facts, enUS)).toBe("Choose one of your models to start chatting");
    } else {
      expect(modelLabel(settings, state, enUS)).not.toBe("Choose a model");
      expect(composerPlaceholder(facts, enUS)).not.toBe("Choose one of your models to start chatting");
    }
  });
});

describe("welcome set-up card", () => {
  const provider = (id: string, enabled: boolean, apiKey = "") => ({ ...createDefaultSettings().providers[0], id, enabled, apiKey });
  it.each([
    ["only catalogue entries, the local servers among them disabled", [provider("tarvolen", true), provider("ollama", false), provider("openai", false)], false, true],
    ["an enabled provider with a key", [provider("openai", true, "sk-1")], false, false],
    ["a key on a disabled provider", [provider("openai", false, "sk-1")], false, true],
    ["an enabled local server", [provider("lmstudio", true)], false, false],
    ["the account's service, signed in", [provider("tarvolen", true)], true, false],
  ])("%s (signed in: %s) shows the card: %s", (_name, providers, signedIn, shown) => {
    expect(needsModelSetup(providers, signedIn)).toBe(shown);
  });
});

describe("the interrupted-run note", () => {
  const stored = (status: string, turnCount: number) =>
    String(recoveryNote({ conversationId: "c", status, turnCount } as unknown as TaskCheckpoint).content);
  it.each([
    ["awaiting_model", 3, "⚠️ The last run was cut off in round 3 while waiting for the model's answer. Send a message to carry on."],
    ["tool_executing", 12, "⚠️ The last run was cut off in round 12 while a tool was running. Send a message to carry on."],
  ])("a note stored for %s in round %i reads in English in the English interface, as stored in Chinese", (status, turns, english) => {
    const note = stored(status, turns);
    expect(systemNoteText(note, enUS)).toBe(english);
    expect(systemNoteText(note, zhCN)).toBe(note);
  });

  it("leaves any other note as it was written", () => {
    expect(systemNoteText("Something else the system said.", enUS)).toBe("Something else the system said.");
  });
});

describe("task steps summary", () => {
  it.each([
    ["reads and a command", [step("r1", "file-read"), step("r2", "file-read"), step("c", "command")], "Read 2 files, Executed command"],
    ["only thinking", [step("t", "thinking")], "Thinking Process"],
    ["a skill with four steps", [step("s", "skill", "completed", { label: "Use /pdf" }), ...["a", "b", "c", "d"].map((id) => step(id, "tool"))], "Use /pdf, Executed 4 operations"],
    ["creations, edits and tools in order", [step("x", "tool"), step("w", "file-write"), step("n", "file-create"), step("m", "mcp")], "Created file, Modified file, Called 2 tools"],
    ["nothing counted", [], "Completed"],
    ["a declined command beside a read", [step("r", "file-read"), step("c", "command", "cancelled")], "Read file, Cancelled operation"],
    ["two declined calls and thinking", [step("t", "thinking"), step("a", "command", "cancelled"), step("b", "file-write", "cancelled")], "Cancelled 2 operations"],
  ])("%s", (_name, steps, expected) => {
    expect(summarizeSteps(steps, false, enUS, false)).toBe(expected);
  });

  // Steps as the calls made them: files are counted by what happened to them, as the operated files list reads it.
  const write = (id: string, path: string, created: boolean, status: DrawnStep["status"] = "completed") =>
    step(id, "file-write", status, {
      toolName: "write_file",
      toolInput: { path, content: "x" },
      toolResult: status === "error" ? "Error: EACCES" : `Successfully wrote 1 characters to ${path}${created ? NEW_FILE_MARK : ""}`,
    });
  const command = (id: string, text: string) =>
    step(id, "command", "completed", { toolName: "run_command", toolInput: { command: text }, toolResult: "exit code: 0\nstdout:\n" });
  it.each([
    ["one file created and one modified", [write("a", "/p/new.md", true), write("b", "/p/old.md", false)], "Created file, Modified file", "创建了文件，修改了文件"],
    ["two created, one written twice", [write("a", "/p/a.md", true), write("b", "/p/b.md", true), write("c", "/p/c.md", false), write("d", "/p/c.md", false)], "Created 2 files, Modified file", "创建了 2 个文件，修改了文件"],
    ["a file removed by command", [command("r", "rm /p/old.md /p/older.md")], "Deleted 2 files, Executed command", "删除了 2 个文件，执行了命令"],
    ["a write that failed changed nothing", [write("a", "/p/x.md", true, "error"), step("r", "file-read")], "Read file", "读取了文件"],
    [
      "steps of a run's record, restored after it ended",
      [
        step("a", "file-write", "completed", { files: [{ path: "/p/new.md", operation: "create" }] }),
        step("b", "file-write", "completed", { files: [{ path: "/p/new.md", operation: "write" }] }),
        step("c", "file-write", "completed", { files: [{ path: "/p/old.md", operation: "write" }] }),
      ],
      "Created file, Modified file",
      "创建了文件，修改了文件",
    ],
  ])("%s", (_name, steps, english, chinese) => {
    expect(summarizeSteps(steps, false, enUS, false)).toBe(english);
    expect(summarizeSteps(steps, false, zhCN, true)).toBe(chinese);
  });

  it("joins Chinese parts with a full-width comma and says processing while active", () => {
    expect(summarizeSteps([step("r", "file-read"), step("c", "command")], false, zhCN, true)).toBe("读取了文件，执行了命令");
    expect(summarizeSteps([], true, enUS, false)).toBe("Processing...");
  });

  it.each([
    ["en", "执行 npm test", "Run npm test"],
    ["en", '网页搜索 "天气"', 'Web search "天气"'],
    ["en", '搜索 "TODO"', 'Search "TODO"'],
    ["en", "使用 /pdf 技能", "Use /pdf skill"],
    ["en", "读取文件", "Read file"],
    ["en", "结果", "Result"],
    ["en", "创建定时任务「日报」", "Create scheduled task「日报」"],
    ["en", "[files] read_text", "[files] read_text"],
    ["en", "Run npm test", "Run npm test"],
    ["zh", "Run npm test", "执行 npm test"],
    ["zh", "Delegate to researcher", "委派给 researcher"],
    ["zh", "执行 npm test", "执行 npm test"],
    ["zh", "Running the numbers", "Running the numbers"],
  ] as const)("a kept label %s: %s reads %s", (language, kept, shown) => {
    expect(relabel(kept, language)).toBe(shown);
  });

  it("badges a completed result over 10,000 characters in thousands", () => {
    expect(resultSizeBadge(step("a", "tool", "completed", { toolResult: "x".repeat(25_300) }))).toBe(25);
    expect(resultSizeBadge(step("a", "tool", "completed", { toolResult: "x".repeat(10_000) }))).toBeNull();
    expect(resultSizeBadge(step("a", "tool", "running", { toolResult: "x".repeat(25_300) }))).toBeNull();
  });
});

describe("file kinds", () => {
  it.each([
    ["report.xlsx", "XLSX", "Spreadsheet", "用 Excel 打开", "Open with Excel"],
    ["deck.PPT", "PPTX", "Presentation", "用 PowerPoint 打开", "Open with PowerPoint"],
    ["main.rs", "RS", "Code", null, null],
    ["page.htm", "HTML", "Code", "用 浏览器 打开", "Open with Browser"],
    ["notes.pdf", "PDF", "Document", "用 预览 打开", "Open with Preview"],
    ["data.csv", "CSV", "File", "用 Excel 打开", "Open with Excel"],
    ["Makefile", "FILE", "File", null, null],
  ])("%s is %s / %s", (name, label, category, openZh, openEn) => {
    expect(fileKind(name)).toEqual({ label, category });
    expect(openWithText(name, zhCN)).toBe(openZh);
    expect(openWithText(name, enUS)).toBe(openEn);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ChatMessage, ToolCallRecord } from "../../conversations/records";
import { HOME, installSkillDisk, skillMd, type SkillDisk } from "../testing";
import { useWorkspaceStore } from "../workspaceStore";
import { SWEEP_INTERVAL_MS, startDraftsSweeper, stopDraftsSweeper, useSkillDraftsStore } from "./draftsStore";
import { computeProposalSignal, renderProposalSignalSection } from "./proposalSignal";
import { expireDrafts, listDrafts, promoteDraft, purgeDraftTrash, trashDraft, writeDraft } from "./skillDrafts";

const WS = "/work/demo";
const SKILLS = `${HOME}/.tarvolen/projects/-work-demo/skills`;
const DRAFTS = `${SKILLS}/drafts`;
const T = Date.UTC(2025, 0, 6, 9);
let disk: SkillDisk;

beforeEach(() => {
  disk = installSkillDisk();
  vi.useFakeTimers({ toFake: ["Date", "setInterval", "clearInterval"] });
  vi.setSystemTime(T);
});
afterEach(() => {
  stopDraftsSweeper();
  vi.useRealTimers();
  useWorkspaceStore.setState({ currentPath: null });
  useSkillDraftsStore.setState({ drafts: [], isLoading: false, lastRefreshedAt: null, lastError: null });
  disk.uninstall();
});

describe("the draft area", () => {
  it("writes a draft that lives as long as the proactivity says, then goes to the trash", async () => {
    const draft = await writeDraft("csv-merge", skillMd("csv-merge"), { action: "create", proactivity: "butler", triggerReason: "merged twice" }, WS);
    expect(draft).toMatchObject({ skillName: "csv-merge", skillMdPath: `${DRAFTS}/csv-merge/SKILL.md`, createdAt: T, expiresAt: T + 86_400_000 });
    expect(disk.read(`${DRAFTS}/csv-merge/.tarvolen-draft-meta.json`)).toBe(
      JSON.stringify({ action: "create", triggerReason: "merged twice", createdAt: T, expiresAt: T + 86_400_000 }, null, 2),
    );
    vi.setSystemTime(T + 86_399_999);
    expect(await expireDrafts(WS)).toBe(0);
    vi.setSystemTime(T + 86_400_000);
    expect(await expireDrafts(WS)).toBe(1);
    expect(await listDrafts(WS)).toEqual([]);
    expect(disk.has(`${DRAFTS}/.trash/csv-merge-${T + 86_400_000}/SKILL.md`)).toBe(true);
  });

  it("reads a draft without a meta file as a fresh legacy draft that never expires, newest first", async () => {
    disk.put(`${DRAFTS}/old/SKILL.md`, skillMd("old"));
    disk.put(`${DRAFTS}/empty-folder/notes.md`, "no SKILL.md: not a draft");
    vi.setSystemTime(T - 1000);
    await writeDraft("new", skillMd("new"), { action: "patch", ttlMs: 5 }, WS);
    vi.setSystemTime(T + 30 * 86_400_000);
    const [first, second] = await listDrafts(WS);
    expect(first).toMatchObject({ skillName: "old", triggerReason: "(legacy draft — predates Module G)", createdAt: T + 30 * 86_400_000 });
    expect(second.skillName).toBe("new");
    expect(await expireDrafts(WS)).toBe(1);
    expect((await listDrafts(WS)).map((d) => d.skillName)).toEqual(["old"]);
  });

  it("refuses to accept over a workspace skill, and a second move of one draft finds nothing", async () => {
    await writeDraft("dup", skillMd("dup", "draft"), { action: "create" }, WS);
    disk.put(`${SKILLS}/dup/SKILL.md`, skillMd("dup", "installed"));
    await expect(promoteDraft("dup", WS)).rejects.toThrow(
      `Cannot accept "dup": a workspace skill with the same name already exists at ${SKILLS}/dup. Resolve the conflict first.`,
    );
    expect(disk.read(`${SKILLS}/dup/SKILL.md`)).toContain("installed");
    expect(disk.read(`${DRAFTS}/dup/SKILL.md`)).toContain("draft");
    await trashDraft("dup", WS);
    await expect(trashDraft("dup", WS)).rejects.toThrow(`Draft "dup" not found at ${DRAFTS}/dup`);
    await expect(promoteDraft("../../../../etc", WS)).rejects.toThrow('invalid name "../../../../etc"');
  });

  it("deletes trash folders seven days after their move and keeps what it cannot date", async () => {
    const week = 604_800_000;
    for (const name of [`a-${T - week}`, `b-${T - week + 1}`, "c", "d-soon", "e-"]) disk.put(`${DRAFTS}/.trash/${name}/SKILL.md`, "x");
    expect(await purgeDraftTrash(WS)).toBe(1);
    expect(disk.below(`${DRAFTS}/.trash`).filter((p) => !p.includes("/"))).toEqual([`b-${T - week + 1}`, "c", "d-soon", "e-"]);
  });
});

describe("the drafts store", () => {
  it("follows the workspace: lists its drafts and cleans the expired ones at once", async () => {
    await writeDraft("stale", skillMd("stale"), { action: "create", ttlMs: 0 }, WS);
    await writeDraft("fresh", skillMd("fresh"), { action: "create" }, WS);
    useWorkspaceStore.setState({ currentPath: WS });
    await vi.waitFor(() => expect(useSkillDraftsStore.getState().drafts.map((d) => d.skillName)).toEqual(["fresh"]));
    expect(disk.has(`${DRAFTS}/stale`)).toBe(false);
  });

  it("answers without a workspace, and turns failures into results", async () => {
    expect(await useSkillDraftsStore.getState().acceptDraft("x")).toEqual({ ok: false, error: "no active workspace" });
    expect(await useSkillDraftsStore.getState().rejectDraft("x", { workspaceOverride: WS })).toEqual({
      ok: false,
      error: `Draft "x" not found at ${DRAFTS}/x`,
    });
    expect(useSkillDraftsStore.getState().lastError).toBe(`Draft "x" not found at ${DRAFTS}/x`);
  });

  it("sweeps every hour, the first time an hour after the start", async () => {
    useWorkspaceStore.setState({ currentPath: WS });
    const cleanExpired = vi.spyOn(useSkillDraftsStore.getState(), "cleanExpired").mockResolvedValue(0);
    startDraftsSweeper();
    vi.advanceTimersByTime(SWEEP_INTERVAL_MS - 1);
    expect(cleanExpired).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(cleanExpired).toHaveBeenCalledTimes(1);
    stopDraftsSweeper();
    vi.advanceTimersByTime(SWEEP_INTERVAL_MS);
    expect(cleanExpired).toHaveBeenCalledTimes(1);
  });
});

describe("the proposal signal", () => {
  const call = (name: string, extra: Partial<ToolCallRecord> = {}): ToolCallRecord => ({ id: name, name, input: {}, isExecuting: false, ...extra });
  const run = (...calls: ToolCallRecord[]): ChatMessage[] => [{ id: "m", role: "assistant", content: "", timestamp: 0, toolCalls: calls }];
  const four = [call("read_file"), call("read_file"), call("write_file"), call("run_command")];

  it("is raised after enough clean tool calls for the proactivity", () => {
    const cases: [string, ChatMessage[], "shy" | "companion" | "butler", number | null][] = [
      ["four for a companion", run(...four), "companion", null],
      ["four for a butler", run(...four), "butler", 4],
      ["ten for the shy", run(...four, ...four, ...four), "shy", null],
      ["six with a failure", run(...four, call("x"), call("y", { isError: true })), "companion", null],
      ["hidden calls only", run(...four.map((c) => ({ ...c, hidden: true }))), "butler", null],
      ["already proposed", run(...four, call("skill_manage", { input: { action: "create", agent_proposed: "yes" } })), "butler", null],
    ];
    for (const [what, messages, level, count] of cases) {
      expect([what, computeProposalSignal(messages, level)?.toolCallCount ?? null]).toEqual([what, count]);
    }
  });

  it("renders the reminder, with the note only after a skill was used", () => {
    const used = computeProposalSignal(run(...four, call("use_skill")), "companion")!;
    expect(used).toMatchObject({ toolCallCount: 5, hadErrors: false, usedSkill: true, triggerLevel: "companion", computedAt: T });
    const text = renderProposalSignalSection({ toolCallCount: 12, usedSkill: false });
    expect(text.split("\n").slice(0, 3)).toEqual(["## 上一轮动作回顾", "刚完成了 12 步工具调用，无错误。", ""]);
    expect(text.split("\n")).toHaveLength(13);
    expect(renderProposalSignalSection(used).split("\n")[1]).toBe(
      "刚完成了 5 步工具调用，无错误（本轮用过已有 skill — 如果要沉淀的是新模式而非重复调用同一 skill，才考虑 create）。",
    );
  });
});

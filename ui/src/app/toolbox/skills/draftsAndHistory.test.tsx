import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useToastStore } from "../../../base/toastStore";
import type { FakePlatform } from "../../../platform/fake";
import { useSettingsStore } from "../../../settings";
import { useWorkspaceStore } from "../../../skills";
import { useSkillDraftsStore } from "../../../skills/drafts/draftsStore";
import { writeDraft } from "../../../skills/drafts/skillDrafts";
import { runSkillManage } from "../../../skills/manage/skillManage";
import { answerAtomicWrites } from "../../../skills/testing";
import { $, HOME, click, flush, mountToolbox, setUpToolbox, skillMd, tearDownToolbox } from "../testing";
import { draftSpan } from "./SkillDraftsPanel";
import { historyAge } from "./SkillHistoryModal";

const WS = "/work/demo";
const AUTO = `${HOME}/.tarvolen/projects/-work-demo/skills`;
let fake: FakePlatform;

beforeEach(() => {
  fake = answerAtomicWrites(setUpToolbox());
});
afterEach(async () => {
  await act(async () => useWorkspaceStore.setState({ currentPath: null }));
  useSkillDraftsStore.setState({ drafts: [], isLoading: false, lastRefreshedAt: null, lastError: null });
  tearDownToolbox(fake);
});

async function withWorkspace() {
  await act(async () => useWorkspaceStore.setState({ currentPath: WS }));
  await flush();
  await mountToolbox(WS);
}

describe("drafts in the skills panel", () => {
  it("asks for a proactivity level once, then accepts a draft into the workspace's skills", async () => {
    await writeDraft("csv-merge", skillMd("csv-merge", "Merges CSVs"), { action: "create", triggerReason: "merged twice" }, WS);
    await withWorkspace();
    expect($("skills-group-drafts")!.textContent).toContain("Tarvolen AI evolvedSelf-evolved1");
    await click($("drafts-proactivity-butler"));
    await click($("drafts-onboarding-confirm"));
    expect(useSettingsStore.getState().soul).toMatchObject({ proactivity: "butler", draftsOnboardingShown: true });

    const row = $("draft-row-csv-merge")!;
    expect(row.textContent).toContain("Proposed because: merged twice");
    // Written just now; a busy machine may take a second or two to draw it.
    expect(row.textContent).toMatch(/\d seconds? ago · expires in 3 days/);
    await click(row.querySelector<HTMLElement>('[data-testid="draft-accept"]'));
    await flush();
    expect(fake.files.read(`${AUTO}/csv-merge/SKILL.md`)).toContain("Merges CSVs");
    expect($("skills-group-drafts")).toBeNull();
    expect($("skill-row-csv-merge")!.textContent).toContain("Self-evolved");
  });

  it("asks before accepting five drafts at once, and the cross leaves them", async () => {
    useSettingsStore.setState((s) => ({ soul: { ...s.soul, draftsOnboardingShown: true } }));
    for (const name of ["a1", "a2", "a3", "a4", "a5"]) await writeDraft(name, skillMd(name, name), { action: "create" }, WS);
    await withWorkspace();
    await click($("drafts-accept-all"));
    expect($("confirm-dialog")!.textContent).toContain("Accept all 5 drafts?");
    await click([...$("confirm-dialog")!.querySelectorAll("button")].find((b) => b.textContent === "×")!);
    expect(useSkillDraftsStore.getState().drafts).toHaveLength(5);
    await click($("drafts-accept-all"));
    await click($("confirm-dialog-confirm"));
    await flush();
    expect(useSkillDraftsStore.getState().drafts).toHaveLength(0);
    expect(fake.files.exists(`${AUTO}/a5/SKILL.md`)).toBe(true);
  });

  it("lists the blocked proposal kinds of the workspace and lifts one", async () => {
    const memory = `${HOME}/.tarvolen/projects/-work-demo/memory`;
    fake.files.write(
      `${memory}/feedback_block.md`,
      '---\nname: 不要主动为类似 "csv-merge" 的任务建议 skill\ndescription: 用户拒绝了 skill 提议\ntype: feedback\nsource: agent_explicit\n---\n规则',
    );
    fake.files.write(`${memory}/feedback_other.md`, "---\nname: 喜欢简短回答\ndescription: x\ntype: feedback\nsource: agent_explicit\n---\nx");
    await withWorkspace();
    expect($("blocked-categories")!.textContent).toContain("1 blocked");
    await click($("unblock-csv-merge"));
    await flush();
    expect(fake.files.exists(`${memory}/feedback_block.md`)).toBe(false);
    expect($("blocked-categories")).toBeNull();
  });
});

describe("skill history", () => {
  it("shows a patch as a diff and reverts it", async () => {
    fake.files.write(`${AUTO}/notes/SKILL.md`, skillMd("notes", "Notes", "", "Keep it short."));
    await act(async () => useWorkspaceStore.setState({ currentPath: WS }));
    await runSkillManage({ action: "patch", name: "notes", old_string: "Keep it short.", new_string: "Keep it brief." }, { workspacePath: WS });
    await withWorkspace();
    await click($("skill-detail-menu"));
    await click($("skill-history"));
    await flush();
    const entry = $("skill-history-entry")!;
    expect(entry.textContent).toMatch(/^just nowPatchedSKILL\.md1 replacement via exact$/);
    await click(entry.querySelector("button"));
    await flush();
    const lines = [...$("history-diff")!.children].map((line) => line.textContent);
    expect(lines).toContain("-Keep it short.");
    expect(lines).toContain("+Keep it brief.");
    expect(lines[0]).toMatch(/^@@ /);

    await click($("skill-history-revert"));
    await flush();
    expect(useToastStore.getState().toasts.at(-1)).toMatchObject({ title: "Reverted", message: "Restored 1 file(s)" });
    expect(fake.files.read(`${AUTO}/notes/SKILL.md`)).toBe(skillMd("notes", "Notes", "", "Keep it short."));
    expect([...document.querySelectorAll('[data-testid="skill-history-entry"]')].map((e) => e.textContent)[0]).toMatch(/^just nowRevertedSKILL\.md$/);
  });

  it("words ages and spans in English", () => {
    const now = 10_000_000_000;
    expect([0, 59_000, 90_000, 3_600_000 * 5, 86_400_000 * 3].map((ago) => historyAge(now - ago, now))).toEqual([
      "just now",
      "just now",
      "2 min ago",
      "5 h ago",
      "3 d ago",
    ]);
    expect([1000, 45_000, 60_000, 7_200_000, 86_400_000, 86_400_000 * 7].map(draftSpan)).toEqual([
      "1 second",
      "45 seconds",
      "1 minute",
      "2 hours",
      "1 day",
      "7 days",
    ]);
  });
});

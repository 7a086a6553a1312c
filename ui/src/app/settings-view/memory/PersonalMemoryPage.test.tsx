import { act } from "react";
import { render as mount } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { GLOBAL_DIR, projectDir, putMemory } from "../../../conversations/memory/testing";
import type { Disk } from "../../../conversations/testing";
import { useSettingsStore } from "../../../settings";
import { useWorkspaceStore } from "../../../skills/workspaceStore";
import { TooltipProvider } from "../../../components/Tooltip";
import { getRecentLogs } from "../../../base/logger";
import { allByTestId, byTestId as $, click, flush } from "../testing";
import { looksSensitive, suggestTopic } from "./memoryGroups";
import { PersonalMemoryPage } from "./PersonalMemoryPage";
import { setUpMemoryPageTest, tearDownMemoryPageTest } from "./testing";

const DAY = 86_400_000;
const NOW = Date.UTC(2025, 5, 1, 12, 0, 0);
const ALPHA = "/work/alpha";
const EMPTY = "/work/empty";

let disk: Disk;

const render = async () => {
  await act(async () => void mount(<TooltipProvider><PersonalMemoryPage /></TooltipProvider>));
  await flush();
};
const rows = () => allByTestId("memory-row");
const names = () => allByTestId("memory-name").map((el) => el.textContent);
const row = (name: string) => rows().find((r) => $("memory-name", r)!.textContent === name)!;
const openRow = (name: string) => click($("memory-row-head", row(name))!);
const confirm = () => click($("confirm-dialog-confirm")!);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  disk = setUpMemoryPageTest();
  useWorkspaceStore.setState({ currentPath: null, recentPaths: [EMPTY, ALPHA] });
});

afterEach(() => tearDownMemoryPageTest(disk));

/** Three global memories and one in a recent workspace; another recent workspace has none. */
function putFixture(): void {
  putMemory(disk, GLOBAL_DIR, "user_stale.md", { name: "Writes in Chinese", type: "user", source: "auto_flush", updated: NOW - 61 * DAY });
  putMemory(disk, GLOBAL_DIR, "project_edge.md", { name: "Weekly report", type: "project", updated: NOW - 60 * DAY });
  putMemory(disk, GLOBAL_DIR, "reference_docs.md", { name: "Design docs", type: "reference", updated: NOW - 3 * DAY, private: true });
  putMemory(disk, projectDir(ALPHA), "feedback_pnpm.md", { name: "Use pnpm", type: "feedback", source: "auto_flush", updated: NOW - DAY - 1 });
}

describe("listing", () => {
  it("groups the memories by where they live, newest first, with badges, ages and stale marks", async () => {
    putFixture();
    await render();
    expect(allByTestId("memory-group-head").map((el) => el.textContent)).toEqual(["Global Memories(3)", "alpha(1)"]);
    expect(names()).toEqual(["Design docs", "Weekly report", "Writes in Chinese", "Use pnpm"]);
    expect(rows().map((r) => $("memory-row-head", r)!.textContent)).toEqual([
      "FactDesign docsUpdated 3 天前",
      "ScenarioWeekly reportUpdated 2 个月前",
      "PreferenceWrites in ChineseStaleUpdated 2 个月前",
      "FeedbackUse pnpmUpdated 昨天",
    ]);
    expect(rows().map((r) => $("memory-private-lock", r) !== null)).toEqual([true, false, false, false]);
    expect($("memory-count")!.textContent).toBe("4 memories");
    // The page asks for the one-time sensitive-data audit.
    expect(useSettingsStore.getState().shouldRunMemoryAudit).toBe(true);

    await click(allByTestId("memory-group-head")[0]!);
    expect(names()).toEqual(["Use pnpm"]);
  });

  it("shows the empty state when no directory holds a memory", async () => {
    await render();
    expect($("memory-empty")!.textContent).toBe("Project Memory · NoneAI will automatically accumulate memories during conversations");
    expect($("memory-bar")).toBeNull();
  });
});

describe("one memory", () => {
  it("opens one row at a time with its body and source, and deletes after a danger confirmation", async () => {
    putFixture();
    await render();
    await openRow("Weekly report");
    await flush();
    expect($("memory-body", row("Weekly report"))!.textContent).toBe("body of project_edge.md");
    expect($("memory-detail", row("Weekly report"))!.textContent).toContain("Manual");
    await openRow("Use pnpm");
    await flush();
    expect(allByTestId("memory-detail")).toHaveLength(1);
    expect($("memory-detail", row("Use pnpm"))!.textContent).toContain("Auto-extracted");

    await click($("memory-delete", row("Use pnpm"))!);
    expect($("confirm-dialog")!.textContent).toContain("Delete Memory");
    expect($("confirm-dialog")!.textContent).toContain("Use pnpm");
    await confirm();
    await flush();
    expect(disk.has(`${projectDir(ALPHA)}/feedback_pnpm.md`)).toBe(false);
    expect(names()).toEqual(["Design docs", "Weekly report", "Writes in Chinese"]);
    expect(allByTestId("memory-group")).toHaveLength(1);
  });

  it("offers a topic-only description when a memory with a telling description is made private", async () => {
    putMemory(disk, GLOBAL_DIR, "user_bank.md", { name: "Bank account", type: "user", description: "ICBC card ends in 4821" });
    await render();
    await openRow("Bank account");
    await click($("memory-private-switch")!);
    await flush();
    expect(disk.read(`${GLOBAL_DIR}/user_bank.md`)).toContain("private: true");
    expect($("memory-private-lock", row("Bank account"))).not.toBeNull();
    const hint = $("memory-description-hint")!;
    expect(hint.textContent).toContain("ICBC card ends in 4821");
    expect(($("memory-description-input") as HTMLInputElement).value).toBe("Bank account");

    await click($("memory-description-save")!);
    await flush();
    expect($("memory-description-hint")).toBeNull();
    expect(disk.read(`${GLOBAL_DIR}/user_bank.md`)).toContain("description: Bank account\n");
    expect(disk.read(`${GLOBAL_DIR}/MEMORY.md`)).toContain("(user_bank.md) 🔒 — Bank account");

    // Turning it off and on again with a plain description asks nothing.
    await click($("memory-private-switch")!);
    await flush();
    await click($("memory-private-switch")!);
    await flush();
    expect($("memory-description-hint")).toBeNull();
  });

  it("closes the hint when the memory is made public again, and leaves the list alone when the write fails", async () => {
    putMemory(disk, GLOBAL_DIR, "user_id.md", { name: "ID 110101", type: "reference", description: "number 110101" });
    await render();
    await openRow("ID 110101");
    await click($("memory-private-switch")!);
    await flush();
    expect(($("memory-description-input") as HTMLInputElement).value).toBe("外部资源");
    await click($("memory-private-switch")!);
    await flush();
    expect($("memory-description-hint")).toBeNull();

    disk.fail("atomic_write_text", "user_id.md");
    await click($("memory-private-switch")!);
    await flush();
    expect($("memory-private-switch")!.getAttribute("aria-checked")).toBe("false");
    expect($("memory-description-hint")).toBeNull();
    expect(getRecentLogs({ module: "PersonalMemory", since: NOW }).map((e) => e.message)).toContain("Failed to toggle memory private flag:");
  });
});

describe("bulk cleanup", () => {
  it("replaces the selection with each pick and deletes the selected ones, going on past a failure", async () => {
    putFixture();
    await render();
    await click($("bulk-start")!);
    await click($("bulk-pick-all")!);
    expect($("memory-selected-count")!.textContent).toBe("4 selected");
    // Each pick replaces the selection rather than adding to it.
    await click($("bulk-pick-stale")!);
    expect($("memory-selected-count")!.textContent).toBe("1 selected");
    await click($("bulk-pick-auto-stale")!);
    expect(rows().filter((r) => $("memory-row-head", r)!.getAttribute("aria-pressed") === "true").map((r) => $("memory-name", r)!.textContent)).toEqual([
      "Writes in Chinese",
    ]);
    await click($("bulk-pick-all")!);
    expect($("memory-selected-count")!.textContent).toBe("4 selected");
    await click($("bulk-clear")!);
    expect($("bulk-delete")).toHaveProperty("disabled", true);

    // A click in bulk mode selects instead of opening.
    await openRow("Weekly report");
    await openRow("Use pnpm");
    await openRow("Design docs");
    expect(allByTestId("memory-detail")).toHaveLength(0);
    expect($("memory-selected-count")!.textContent).toBe("3 selected");

    disk.fail("plugin:fs|remove", "project_edge.md");
    await click($("bulk-delete")!);
    expect($("confirm-dialog")!.textContent).toContain("3 memories will be permanently deleted. This cannot be undone.");
    await confirm();
    await flush();
    expect(names()).toEqual(["Weekly report", "Writes in Chinese"]);
    expect($("bulk-start")).not.toBeNull();
    expect(getRecentLogs({ module: "PersonalMemory", since: NOW }).map((e) => e.message)).toContain("Failed to delete memory:");
  });
});

describe("sensitive descriptions", () => {
  it.each([
    ["", false],
    ["Personal documents", false],
    ["Lives at No 5", true],
    ["Prefers short answers, no emoji", true],
    ["住在北京。", true],
    ["偏好，简洁", true],
    ["A topic of exactly twenty", true],
    ["twenty chars exactly", false],
  ])("%j looks sensitive: %s", (text, sensitive) => {
    expect(looksSensitive(text)).toBe(sensitive);
  });

  it("suggests the name, or a topic by type when the name gives too much away", () => {
    expect(suggestTopic({ name: "Bank account", type: "user" })).toBe("Bank account");
    expect(
      (["user", "feedback", "project", "reference"] as const).map((type) => suggestTopic({ name: "Card 6222", type })),
    ).toEqual(["用户偏好", "用户反馈", "项目信息", "外部资源"]);
  });
});

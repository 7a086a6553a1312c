import { act, fireEvent } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useChatStore } from "../../conversations/chatStore";
import type { FakePlatform } from "../../platform/fake";
import { useSettingsStore } from "../../settings";
import { parseSkillFile, skillLoader } from "../../skills";
import { acceptsMaxTurnsInput, isSkillNameValid, normalizeSkillNameInput, sourceToUXCategory } from "./skills/skillModel";
import { $, USER, click, flush, mountToolbox, rowNames, setUpToolbox, skillMd, tearDownToolbox, type } from "./testing";

const BUILTIN = "/usr/share/tarvolen/builtin-skills";
let fake: FakePlatform;

beforeEach(() => {
  fake = setUpToolbox();
  fake.files.write(`${USER}/deep-research/SKILL.md`, skillMd("deep-research", "Investigates a topic", "tags: [analysis, web]\n"));
  fake.files.write(`${USER}/deep-research/scripts/run.py`, "print('hi')\n");
  fake.files.write(`${USER}/deep-research/reference/guide.md`, "# Guide\n");
  fake.files.write(`${USER}/deep-research/notes.txt`, "plain notes\n");
  fake.files.write(`${USER}/memo/SKILL.md`, skillMd("memo", "Writes memos"));
  fake.files.write(`${BUILTIN}/pdf/SKILL.md`, skillMd("pdf", "Reads PDF files"));
});

afterEach(() => tearDownToolbox(fake));

describe("toolbox view", () => {
  it("switches tabs, clearing the search and discarding an open editor", async () => {
    await mountToolbox();
    await click($("skills-search"));
    await type($("skills-search-input"), "memo");
    expect(rowNames()).toEqual(["memo"]);
    await click($("skills-add-menu"));
    await click($("skills-create-manual"));
    expect($("skill-editor")).not.toBeNull();

    await click($("toolbox-tab-mcp"));
    expect(useSettingsStore.getState()).toMatchObject({ activeToolboxTab: "mcp", toolboxSearchQuery: "" });
    expect($("mcp-panel")).not.toBeNull();

    await click($("toolbox-tab-skills"));
    await flush();
    expect($("skill-editor")).toBeNull();
    expect(rowNames()).toEqual(["deep-research", "memo", "pdf"]);
  });
});

describe("skills panel", () => {
  it("filters by name, description and tags, and says when nothing matches", async () => {
    await mountToolbox();
    await click($("skills-search"));
    for (const [query, expected] of [
      ["PDF", ["pdf"]],
      ["memos", ["memo"]],
      ["ANALYSIS", ["deep-research"]],
    ] as const) {
      await type($("skills-search-input"), query);
      expect(rowNames()).toEqual(expected);
    }
    await type($("skills-search-input"), "nothing-like-it");
    expect(rowNames()).toEqual([]);
    expect($("skills-list")!.textContent).toBe("No skills found");
    fireEvent.keyDown($("skills-search-input")!, { key: "Escape" });
    await flush();
    expect(useSettingsStore.getState().toolboxSearchQuery).toBe("");
    expect($("skills-search-input")).toBeNull();
  });

  it("switches the selected skill on and off, and offers Try in chat only while it is on", async () => {
    await mountToolbox();
    expect($("skill-detail")!.textContent).toContain("deep-research");
    await click($("skill-enabled-switch"));
    expect(useSettingsStore.getState().disabledSkills).toContain("deep-research");
    await click($("skill-detail-menu"));
    expect($("skill-try")).toBeNull();
    expect($("skill-edit")).not.toBeNull();

    await click($("skill-enabled-switch"));
    expect(useSettingsStore.getState().disabledSkills).not.toContain("deep-research");
    await click($("skill-try"));
    expect(useSettingsStore.getState().viewMode).toBe("chat");
    expect(useChatStore.getState().pendingInput).toBe("/deep-research ");
  });

  it("offers neither edit nor uninstall for a built-in skill", async () => {
    await mountToolbox();
    await click($("skill-row-pdf")!.querySelector("button"));
    expect($("skill-added-by")!.textContent).toBe("Built-in");
    await click($("skill-detail-menu"));
    expect($("skill-edit")).toBeNull();
    expect($("skill-uninstall")).toBeNull();
  });

  it("lists SKILL.md first, then folders before files, and shows a chosen file", async () => {
    await mountToolbox();
    await click($("skill-row-deep-research")!.querySelector("button"));
    await flush();
    const tree = $("skill-tree-deep-research")!;
    const labels = () => [...tree.querySelectorAll("button")].map((b) => b.textContent);
    expect(labels()).toEqual(["SKILL.md", "reference", "scripts", "notes.txt"]);
    await click([...tree.querySelectorAll("button")].find((b) => b.textContent === "scripts")!);
    expect(labels()).toEqual(["SKILL.md", "reference", "scripts", "run.py", "notes.txt"]);

    await click([...tree.querySelectorAll("button")].find((b) => b.textContent === "run.py")!);
    await flush();
    expect($("skill-file-view")!.querySelector("pre")!.textContent).toBe("print('hi')\n");
    await click([...tree.querySelectorAll("button")].find((b) => b.textContent === "SKILL.md")!);
    expect($("skill-detail")).not.toBeNull();
  });

  it("removes an uninstalled skill's folder and selects the skill before it", async () => {
    await mountToolbox();
    await click($("skill-row-memo")!.querySelector("button"));
    await click($("skill-detail-menu"));
    await click($("skill-uninstall"));
    await flush();
    expect(fake.files.exists(`${USER}/memo/SKILL.md`)).toBe(false);
    expect(rowNames()).toEqual(["deep-research", "pdf"]);
    expect($("skill-detail")!.querySelector("h2")!.textContent).toBe("deep-research");
  });

  it("hides skills from an unknown source and drafts, logging the unknown one", () => {
    const warn = vi.mocked(console.warn);
    expect(
      [undefined, "user", "standard", "project", "project-standard", "workspace-auto", "draft", "builtin", "plugin"].map(sourceToUXCategory),
    ).toEqual(["mine", "mine", "mine", "mine", "mine", "mine", "agent-evolved", "builtin", null]);
    expect(warn).toHaveBeenCalledWith('[sourceToUXCategory] unknown skill source "plugin" — skill will be hidden');
  });
});

describe("skill editor", () => {
  it("normalises typed names and validates them, letting an unchanged odd name pass", () => {
    expect(normalizeSkillNameInput("My  Skill\tTwo")).toBe("my-skill-two");
    const cases: [string, string | null, boolean][] = [
      ["my-skill", null, true],
      ["-skill", null, false],
      ["skill-", null, false],
      ["   ", null, false],
      ["Old_Name", "Old_Name", true],
      ["new_name", "Old_Name", false],
    ];
    for (const [name, original, valid] of cases) expect([name, isSkillNameValid(name, original)]).toEqual([name, valid]);
    expect(["", "3", "12"].every(acceptsMaxTurnsInput)).toBe(true);
    expect(["0", "abc", "1.5", "-2"].some(acceptsMaxTurnsInput)).toBe(false);
  });

  it("creates a skill under the user folder with only the filled-in fields", async () => {
    await mountToolbox();
    await click($("skills-add-menu"));
    await click($("skills-create-manual"));
    expect(($("skill-editor-save") as HTMLButtonElement).disabled).toBe(true);
    await type($("skill-editor-name"), "-bad");
    expect($("skill-editor-name-error")).not.toBeNull();
    expect(($("skill-editor-save") as HTMLButtonElement).disabled).toBe(true);

    await type($("skill-editor-name"), "Trip Planner");
    expect(($("skill-editor-name") as HTMLInputElement).value).toBe("trip-planner");
    await type($("skill-editor-description"), "  Plans trips  ");
    await type($("skill-editor-content"), "Ask for dates first.");
    await click($("skill-editor-advanced"));
    await type($("skill-editor-tags"), "travel, , plans ");
    await type($("skill-editor-max-turns"), "0");
    expect(($("skill-editor-max-turns") as HTMLInputElement).value).toBe("");
    await click($("skill-editor-save"));
    await flush();

    const text = fake.files.read(`${USER}/trip-planner/SKILL.md`)!;
    const saved = parseSkillFile(text, `${USER}/trip-planner/SKILL.md`)!;
    expect(saved).toMatchObject({ name: "trip-planner", description: "Plans trips", tags: ["travel", "plans"], context: "inline", userInvocable: true });
    expect(saved.maxTurns).toBeUndefined();
    expect(saved.allowedTools).toBeUndefined();
    expect(saved.content).toBe("Ask for dates first.");
    expect($("skill-editor")).toBeNull();
    expect(rowNames()).toContain("trip-planner");
  });

  it("renames a skill, carrying its other files to the new folder", async () => {
    await mountToolbox();
    await click($("skill-detail-menu"));
    await click($("skill-edit"));
    await flush();
    expect($("skill-editor-files")!.textContent).toContain("run.py");
    await type($("skill-editor-name"), "web-research");
    await click($("skill-editor-save"));
    await flush();

    expect(fake.files.exists(`${USER}/deep-research`)).toBe(false);
    expect(fake.files.read(`${USER}/web-research/scripts/run.py`)).toBe("print('hi')\n");
    expect(fake.files.read(`${USER}/web-research/notes.txt`)).toBe("plain notes\n");
    expect(parseSkillFile(fake.files.read(`${USER}/web-research/SKILL.md`)!, "x")).toMatchObject({ name: "web-research", tags: ["analysis", "web"] });
    expect(skillLoader.getSkill("web-research")).toBeDefined();
  });

  it("asks before leaving with unsaved changes; unchanged, it just closes", async () => {
    await mountToolbox();
    await click($("skill-detail-menu"));
    await click($("skill-edit"));
    await flush();
    await click($("skill-editor-back"));
    expect($("skill-editor")).toBeNull();

    await click($("skill-detail-menu"));
    await click($("skill-edit"));
    await flush();
    await type($("skill-editor-description"), "Investigates a topic in depth");
    await click($("skill-editor-back"));
    expect($("confirm-dialog")!.textContent).toContain("Discard unsaved changes?");
    await click([...$("confirm-dialog")!.querySelectorAll("button")].find((b) => b.textContent === "Keep editing")!);
    expect($("skill-editor")).not.toBeNull();
    expect(($("skill-editor-description") as HTMLTextAreaElement).value).toBe("Investigates a topic in depth");

    await click($("skill-editor-back"));
    await click($("confirm-dialog-confirm"));
    expect($("skill-editor")).toBeNull();
    expect(fake.files.read(`${USER}/deep-research/SKILL.md`)).toContain("description: Investigates a topic\n");
  });

  it("asks the same before another toolbox tab or another view takes the place of unsaved changes", async () => {
    await mountToolbox();
    await click($("skill-detail-menu"));
    await click($("skill-edit"));
    await flush();
    await type($("skill-editor-description"), "Investigates a topic in depth");
    const keepEditing = () => click([...$("confirm-dialog")!.querySelectorAll("button")].find((b) => b.textContent === "Keep editing")!);

    await click($("toolbox-tab-mcp"));
    expect($("confirm-dialog")!.textContent).toContain("Discard unsaved changes?");
    await keepEditing();
    expect(useSettingsStore.getState().activeToolboxTab).toBe("skills");
    expect(($("skill-editor-description") as HTMLTextAreaElement).value).toBe("Investigates a topic in depth");

    // Leaving the toolbox (the sidebar's new task, a conversation) goes through the same question.
    await act(async () => useSettingsStore.getState().closeToolbox());
    expect(useSettingsStore.getState().viewMode).toBe("toolbox");
    await click($("confirm-dialog-confirm"));
    expect(useSettingsStore.getState().viewMode).toBe("chat");
    expect(fake.files.read(`${USER}/deep-research/SKILL.md`)).toContain("description: Investigates a topic\n");
  });

  it("stays open when the save fails", async () => {
    fake.handle("plugin:fs|write_text_file", () => {
      throw "disk full";
    });
    await mountToolbox();
    await click($("skills-add-menu"));
    await click($("skills-create-manual"));
    await type($("skill-editor-name"), "fresh");
    await click($("skill-editor-save"));
    await flush();
    expect($("skill-editor")).not.toBeNull();
    expect(console.error).toHaveBeenCalledWith("[SkillEditor] Save failed:", expect.anything());
  });
});

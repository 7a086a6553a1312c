import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useChatStore } from "../../conversations/chatStore";
import type { ConversationIndexEntry } from "../../conversations/records";
import { useProjectStore } from "../../conversations/memory/projectStore";
import { testProject } from "../../conversations/testing";
import { createFakePlatform, type FakePlatform } from "../../platform/fake";
import { setLocaleSetting, useSettingsStore } from "../../settings";
import type { ProviderSettings } from "../../settings/types";
import { useWorkspaceStore } from "../../skills/workspaceStore";
import { CreateProjectDialog, ProjectSettingsDialog } from ".";
import { modelOverrideOptions } from "./ProjectSettingsDialog";
import { settingsUpdate, type ProjectSettingsValues } from "./projectActions";
import { useMcpStore } from "../../mcp";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const BASE = "/home/tester/Documents/Tarvolen/Projects";

const entry = (id: string, workspacePath: string | null, extra: Partial<ConversationIndexEntry> = {}): ConversationIndexEntry => ({
  id,
  title: id,
  createdAt: 1,
  updatedAt: 1,
  messageCount: 1,
  workspacePath,
  ...extra,
});

const project = testProject;

let fake: FakePlatform;
let container: HTMLDivElement;
let root: Root;
const $ = (testId: string) => document.querySelector<HTMLElement>(`[data-testid="${testId}"]`);
const submit = () => $("create-project-submit") as HTMLButtonElement;

function type(field: HTMLElement | null, value: string) {
  const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(field, value);
  field!.dispatchEvent(new Event("input", { bubbles: true }));
}

async function click(element: HTMLElement | null) {
  expect(element).not.toBeNull();
  await act(async () => element!.click());
}

/** Lets the platform's asynchronous answers and the effects they start settle. */
async function settle() {
  for (let i = 0; i < 5; i++) await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
}

async function render(node: React.ReactNode) {
  await act(async () => root.render(node));
  await settle();
}

beforeEach(() => {
  fake = createFakePlatform().install();
  setLocaleSetting("en-US");
  useSettingsStore.setState({ viewMode: "settings" });
  useProjectStore.setState({ projects: {}, expandedProjectIds: [] });
  useChatStore.setState({ conversationIndex: {}, conversations: {}, activeConversationId: "old" });
  useWorkspaceStore.setState({ currentPath: null });
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  fake.uninstall();
});

describe("CreateProjectDialog from scratch", () => {
  it.each([
    { instructions: "  Use pnpm.\n", written: "Use pnpm." },
    { instructions: "   ", written: null },
  ])("makes the folder, instructions $written, the project, and adopts the folder's loose conversations", async ({ instructions, written }) => {
    const folder = `${BASE}/Alpha`;
    useProjectStore.setState({ projects: { other: project("other") }, expandedProjectIds: [] });
    const index = [
      entry("a", folder),
      entry("b", folder),
      entry("c", folder),
      entry("filed", folder, { projectId: "other" }),
      entry("run", folder, { scheduledTaskId: "task" }),
      entry("elsewhere", "/w/elsewhere"),
      entry("none", null),
    ];
    useChatStore.setState({ conversationIndex: Object.fromEntries(index.map((e) => [e.id, e])) });
    const onClose = vi.fn();
    await render(<CreateProjectDialog open onClose={onClose} />);

    await click($("create-project-scratch"));
    expect($("create-project-folder-preview")?.textContent).toBe(BASE);
    expect(submit().disabled).toBe(true);
    await act(async () => type($("create-project-name"), "  Alpha "));
    await act(async () => type($("create-project-instructions"), instructions));
    expect($("create-project-folder-preview")?.textContent).toBe(folder);
    await click(submit());
    await settle();

    expect(fake.files.exists(folder)).toBe(true);
    expect(fake.files.read(`${folder}/.tarvolen/TARVOLEN.md`) ?? null).toBe(written);
    expect(fake.files.exists(`${folder}/.tarvolen`)).toBe(written !== null);
    const created = Object.values(useProjectStore.getState().projects).find((p) => p.id !== "other")!;
    expect(created).toMatchObject({ name: "Alpha", workspacePath: folder, archived: false });
    const projectOf = (id: string) => useChatStore.getState().conversationIndex[id].projectId;
    expect(["a", "b", "c"].map(projectOf)).toEqual([created.id, created.id, created.id]);
    expect(["filed", "run", "elsewhere", "none"].map(projectOf)).toEqual(["other", undefined, undefined, undefined]);
    expect(useChatStore.getState().activeConversationId).toBeNull();
    expect(useWorkspaceStore.getState().currentPath).toBe(folder);
    expect(useSettingsStore.getState().viewMode).toBe("chat");
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("stays open and makes no project when the folder cannot be made", async () => {
    fake.fail("plugin:fs|mkdir", "permission denied");
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const onClose = vi.fn();
    await render(<CreateProjectDialog open onClose={onClose} />);
    await click($("create-project-scratch"));
    await act(async () => type($("create-project-name"), "Alpha"));
    await click(submit());
    await settle();

    expect(useProjectStore.getState().projects).toEqual({});
    expect(onClose).not.toHaveBeenCalled();
    expect($("create-project-dialog")).not.toBeNull();
    expect(useSettingsStore.getState().viewMode).toBe("settings");
    expect(logged).toHaveBeenCalledWith("[ProjectDialogs]", "Failed to create project folder:", "permission denied");
    logged.mockRestore();
  });
});

describe("CreateProjectDialog on an existing folder", () => {
  it("refuses a folder an archived project uses, then takes a free one with its configuration", async () => {
    useProjectStore.setState({ projects: { old: project("old", { name: "Old Work", workspacePath: "/w/used", archived: true }) }, expandedProjectIds: [] });
    fake.files.write("/w/fresh/.tarvolen/TARVOLEN.md", "rules");
    fake.desktop.dialogAnswers.push("/w/used", "/w/fresh");
    const onClose = vi.fn();
    await render(<CreateProjectDialog open onClose={onClose} />);

    // Choosing the mode opens the folder dialog at once; the name comes from the folder.
    await click($("create-project-existing"));
    await settle();
    expect(fake.desktop.dialogRequests[0].args).toMatchObject({ directory: true, multiple: false, title: "Select Folder" });
    expect(($("create-project-name") as HTMLInputElement).value).toBe("used");
    expect($("create-project-conflict")?.textContent).toBe('✗ This folder is already bound to project "Old Work"');
    expect($("create-project-detected")).toBeNull();
    expect(submit().disabled).toBe(true);

    await click($("create-project-folder"));
    await settle();
    expect($("create-project-conflict")).toBeNull();
    expect($("create-project-detected")?.textContent).toBe("✓ Existing project configuration detected");
    // A name already there is kept.
    expect(($("create-project-name") as HTMLInputElement).value).toBe("used");
    await act(async () => type($("create-project-name"), " "));
    expect(submit().disabled).toBe(true);
    await act(async () => type($("create-project-name"), "Fresh"));
    await click(submit());
    await settle();

    const created = Object.values(useProjectStore.getState().projects).find((p) => p.id !== "old");
    expect(created).toMatchObject({ name: "Fresh", workspacePath: "/w/fresh" });
    expect(useProjectStore.getState().projects.old.workspacePath).toBe("/w/used");
    expect(fake.files.read("/w/fresh/.tarvolen/TARVOLEN.md")).toBe("rules");
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("opens on the preset folder and name without a way back to the choice", async () => {
    fake.files.mkdir("/w/hinted");
    await render(<CreateProjectDialog open onClose={() => {}} existingFolder={{ path: "/w/hinted", name: "hinted" }} />);
    expect($("create-project-folder")?.textContent).toBe("/w/hinted");
    expect(($("create-project-name") as HTMLInputElement).value).toBe("hinted");
    expect($("create-project-back")).toBeNull();
    expect(submit().disabled).toBe(false);
  });

  it("starts over at the choice screen on every opening", async () => {
    await render(<CreateProjectDialog open onClose={() => {}} />);
    await click($("create-project-scratch"));
    await act(async () => type($("create-project-name"), "Draft"));
    await render(<CreateProjectDialog open={false} onClose={() => {}} />);
    await render(<CreateProjectDialog open onClose={() => {}} />);
    expect($("create-project-name")).toBeNull();
    await click($("create-project-scratch"));
    expect(($("create-project-name") as HTMLInputElement).value).toBe("");
  });
});

describe("project settings", () => {
  const values = (extra: Partial<ProjectSettingsValues>): ProjectSettingsValues => ({
    name: "Name",
    description: "",
    icon: "",
    modelOverride: "",
    defaultSkills: [],
    defaultMCPServers: [],
    ...extra,
  });

  it.each([
    {
      given: values({ name: "  Alpha  ", description: "  Notes ", icon: "🚀", modelOverride: "gpt", defaultSkills: [" pdf ", "", "pdf", "xlsx"], defaultMCPServers: ["fs"] }),
      saved: { name: "Alpha", description: "Notes", icon: "🚀", modelOverride: "gpt", defaultSkills: ["pdf", "xlsx"], defaultMCPServers: ["fs"] },
    },
    {
      given: values({ description: "   ", defaultSkills: ["  "] }),
      saved: { name: "Name", description: undefined, icon: undefined, modelOverride: undefined, defaultSkills: undefined, defaultMCPServers: undefined },
    },
  ])("a save trims and drops empty values: $saved.name", ({ given, saved }) => {
    const update = settingsUpdate(given);
    expect(update).toEqual(saved);
    // Absent values are given, so that a save clears what the project had.
    expect(Object.keys(update).sort()).toEqual(Object.keys(saved).sort());
  });

  it("offers the models of enabled providers once each, after following the global setting", () => {
    const provider = (id: string, enabled: boolean, models: [string, string][]): ProviderSettings =>
      ({ id, name: id.toUpperCase(), enabled, models: models.map(([mid, label]) => ({ id: mid, label, capabilities: [] })) }) as unknown as ProviderSettings;
    const options = modelOverrideOptions(
      [provider("a", true, [["m1", "Model One"], ["m2", ""]]), provider("off", false, [["m3", "Three"]]), provider("b", true, [["m1", "Again"]])],
      "Follow global setting",
    );
    expect(options).toEqual([
      { value: "", label: "Follow global setting" },
      { value: "m1", label: "Model One (A)" },
      { value: "m2", label: "m2 (A)" },
    ]);
  });

  async function openSettings(onClose = vi.fn()) {
    useProjectStore.setState({
      projects: { p: project("p", { name: "Alpha", description: "Old notes", icon: "🎯", defaultSkills: ["pdf"] }) },
      expandedProjectIds: [],
    });
    useChatStore.setState({
      conversationIndex: { x: entry("x", "/w/p", { projectId: "p" }), y: entry("y", "/w/p", { projectId: "p" }), z: entry("z", "/w/p") },
    });
    await render(<ProjectSettingsDialog open projectId="p" onClose={onClose} />);
    return onClose;
  }

  it("loads the project, saves the edits and closes", async () => {
    const onClose = await openSettings();
    expect(($("project-settings-name") as HTMLInputElement).value).toBe("Alpha");
    expect($("project-settings-count")?.textContent).toBe("2 conversations");
    await act(async () => type($("project-settings-name"), "  Beta "));
    await act(async () => type($("project-settings-description"), "  "));
    await click($("project-icon-clear"));
    expect($("project-icon-button")?.textContent).toBe("📁");
    await click($("project-icon-button"));
    await click([...$("project-icon-grid")!.querySelectorAll("button")].find((b) => b.textContent === "🚀")!);
    expect($("project-icon-grid")).toBeNull();
    await click($("project-settings-save"));

    expect(useProjectStore.getState().projects.p).toMatchObject({ name: "Beta", description: undefined, icon: "🚀", defaultSkills: ["pdf"] });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("offers the configured MCP servers as defaults", async () => {
    useMcpStore.setState({
      servers: {
        github: { config: { name: "github" }, status: "connected", tools: [] },
        files: { config: { name: "files" }, status: "disconnected", tools: [] },
      },
    });
    await openSettings();
    const trigger = [...document.querySelectorAll('[role="button"]')].find((el) => el.textContent === "Select MCP servers to auto-connect")!;
    await click(trigger as HTMLElement);
    const options = [...document.querySelectorAll('[role="option"]')];
    expect(options.map((o) => o.textContent)).toEqual(["github", "files"]);
    await click(options[1] as HTMLElement);
    await click($("project-settings-save"));
    expect(useProjectStore.getState().projects.p.defaultMCPServers).toEqual(["files"]);
  });

  it("will not save an empty name", async () => {
    const onClose = await openSettings();
    await act(async () => type($("project-settings-name"), "   "));
    expect(($("project-settings-save") as HTMLButtonElement).disabled).toBe(true);
    expect(useProjectStore.getState().projects.p.name).toBe("Alpha");
    expect(onClose).not.toHaveBeenCalled();
  });

  it("archives after the question and closes", async () => {
    const onClose = await openSettings();
    await click($("project-settings-archive"));
    expect($("confirm-dialog")?.textContent).toContain('"Alpha" will be removed from your projects.');
    expect(useProjectStore.getState().projects.p.archived).toBe(false);
    await click($("confirm-dialog-confirm"));
    expect(useProjectStore.getState().projects.p.archived).toBe(true);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("draws nothing for a project that does not exist", async () => {
    await render(<ProjectSettingsDialog open projectId="missing" onClose={() => {}} />);
    expect($("project-settings-dialog")).toBeNull();
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chatStoreLinks } from "../conversations/chatStoreLinks";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import { useSettingsStore } from "../settings";
import { useDiscoveryStore } from "./discoveryStore";
import { checkWriteAccess, getGrantedPaths, resetPathGuard } from "./pathGuard";
import { WORKSPACE_STORAGE_KEY, useWorkspaceStore, workspaceDisplayName } from "./workspaceStore";

const H = "/home/tester";

let fake: FakePlatform;

beforeEach(() => {
  fake = createFakePlatform({ dirs: { home: H } }).install();
  resetPathGuard();
  useWorkspaceStore.setState({ currentPath: null, recentPaths: [] });
  useDiscoveryStore.setState({ skills: [], agents: [], isLoading: false });
});

afterEach(() => fake.uninstall());

const skillMd = (name: string) => `---\nname: ${name}\ndescription: d\n---\nbody\n`;

describe("workspace store", () => {
  it("keeps the five most recent folders, newest first, without repeats", () => {
    const { setWorkspace } = useWorkspaceStore.getState();
    for (const p of ["/w/1", "/w/2", "/w/3", "/w/4", "/w/5", "/w/6"]) setWorkspace(p);
    expect(useWorkspaceStore.getState().recentPaths).toEqual(["/w/6", "/w/5", "/w/4", "/w/3", "/w/2"]);
    setWorkspace("/w/4");
    expect(useWorkspaceStore.getState()).toMatchObject({
      currentPath: "/w/4",
      recentPaths: ["/w/4", "/w/6", "/w/5", "/w/3", "/w/2"],
    });
  });

  it("grants the current folder and takes the previous folder's grant back", async () => {
    const { setWorkspace, clearWorkspace } = useWorkspaceStore.getState();
    setWorkspace(`${H}/old`);
    setWorkspace(`${H}/new`);
    expect(getGrantedPaths()).toEqual([`${H}/new`]);
    expect(await checkWriteAccess(`${H}/new/a.txt`)).toEqual({ allowed: true });
    expect((await checkWriteAccess(`${H}/old/a.txt`)).needsPermission).toBe(true);

    setWorkspace("");
    expect(useWorkspaceStore.getState()).toMatchObject({ currentPath: null, recentPaths: [`${H}/new`, `${H}/old`] });
    expect(getGrantedPaths()).toEqual([]);

    setWorkspace(`${H}/again`);
    clearWorkspace();
    expect(useWorkspaceStore.getState().currentPath).toBeNull();
    expect(getGrantedPaths()).toEqual([]);
  });

  it("stores only the recent folders", () => {
    useWorkspaceStore.getState().setWorkspace("/w/kept");
    expect(JSON.parse(localStorage.getItem(WORKSPACE_STORAGE_KEY)!)).toEqual({ state: { recentPaths: ["/w/kept"] }, version: 1 });
  });

  it("is the chat store's workspace", () => {
    chatStoreLinks().setWorkspace("/w/from-chat");
    expect(useWorkspaceStore.getState().currentPath).toBe("/w/from-chat");
    chatStoreLinks().setWorkspace(null);
    expect(useWorkspaceStore.getState().currentPath).toBeNull();
  });

  it("shows a folder by its last segment", () => {
    expect(workspaceDisplayName("/home/tester/Projects/demo/")).toBe("demo");
  });
});

describe("discovery store", () => {
  it("finds the workspace's skills when the workspace changes and disables the project's own", async () => {
    fake.files.write("/w/app/.tarvolen/skills/lint/SKILL.md", skillMd("project-lint"));
    fake.files.write("/w/app/.agents/skills/fmt/SKILL.md", skillMd("project-fmt"));
    fake.files.write(`${H}/.tarvolen/skills/mine/SKILL.md`, skillMd("mine"));
    useWorkspaceStore.getState().setWorkspace("/w/app");
    await vi.waitFor(() => expect(useDiscoveryStore.getState().skills).toHaveLength(3));
    const state = useDiscoveryStore.getState();
    expect(state.skills.map((s) => s.name)).toEqual(["project-lint", "project-fmt", "mine"]);
    expect(state.agents[0].name).toBe("tarvolen");
    expect(state.isLoading).toBe(false);
    expect(useSettingsStore.getState().disabledSkills).toEqual(expect.arrayContaining(["project-lint", "project-fmt"]));
    expect(useSettingsStore.getState().disabledSkills).not.toContain("mine");
  });

  it("keeps its lists when a refresh fails", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await useDiscoveryStore.getState().refresh(null);
    const before = useDiscoveryStore.getState().agents;
    fake.fail("plugin:path|resolve_directory", "no home");
    await useDiscoveryStore.getState().refresh(null);
    expect(error).toHaveBeenCalledWith("Discovery refresh failed:", "no home");
    expect(useDiscoveryStore.getState()).toMatchObject({ agents: before, isLoading: false });
  });

  it("shows the folder chosen last when refreshes overlap", async () => {
    fake.files.write("/w/a/.tarvolen/skills/a/SKILL.md", skillMd("from-a"));
    fake.files.write("/w/b/.tarvolen/skills/b/SKILL.md", skillMd("from-b"));
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const inner = fake.api.core.invoke;
    fake.api.core.invoke = async (cmd, args) => {
      if (cmd === "plugin:fs|read_dir" && String(args?.path).startsWith("/w/a")) await gate;
      return inner(cmd, args);
    };
    const slow = useDiscoveryStore.getState().refresh("/w/a");
    await useDiscoveryStore.getState().refresh("/w/b");
    release();
    await slow;
    expect(useDiscoveryStore.getState().skills.map((s) => s.name)).toEqual(["from-b"]);
  });
});

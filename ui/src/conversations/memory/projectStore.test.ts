import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useChatStore } from "../chatStore";
import { chatStoreLinks } from "../chatStoreLinks";
import type { ConversationIndexEntry } from "../records";
import { installDisk, type Disk } from "../testing";
import { PROJECTS_STORAGE_KEY, backfillProjectIds, useProjectStore } from ".";

const T0 = 1_700_000_000_000;
let disk: Disk;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(T0);
  disk = installDisk();
  localStorage.clear();
  useProjectStore.setState({ projects: {}, expandedProjectIds: [] });
});
afterEach(() => {
  disk.uninstall();
  vi.useRealTimers();
});

const store = () => useProjectStore.getState();

describe("useProjectStore", () => {
  it("creates a project once per folder, trimmed, open in the sidebar", () => {
    const id = store().createProject({ name: "  Shop  ", description: "   ", workspacePath: "/w/shop" });
    expect(store().projects[id]).toEqual({
      id,
      name: "Shop",
      workspacePath: "/w/shop",
      pinned: false,
      archived: false,
      createdAt: T0,
      updatedAt: T0,
      lastActiveAt: T0,
    });
    expect(store().expandedProjectIds).toEqual([id]);
    vi.setSystemTime(T0 + 5);
    expect(store().createProject({ name: "Other", workspacePath: "/w/shop" })).toBe(id);
    expect(Object.keys(store().projects)).toEqual([id]);
    expect(store().projects[id]!.name).toBe("Shop");
  });

  it("orders active projects pinned first, then by last use; archived ones by last change", () => {
    const a = store().createProject({ name: "A", workspacePath: "/a" });
    const b = store().createProject({ name: "B", workspacePath: "/b" });
    const c = store().createProject({ name: "C", workspacePath: "/c" });
    vi.setSystemTime(T0 + 10);
    store().touchProject(b);
    vi.setSystemTime(T0 + 20);
    store().togglePin(a);
    vi.setSystemTime(T0 + 30);
    store().archiveProject(c);
    expect(store().getActiveProjects().map((p) => p.name)).toEqual(["A", "B"]);
    expect(store().getArchivedProjects().map((p) => p.name)).toEqual(["C"]);
    store().restoreProject(c);
    expect(store().projects[c]).toMatchObject({ archived: false, updatedAt: T0 + 30 });
    expect(store().getProjectByWorkspace("/c")?.id).toBe(c);
  });

  it("updates fields but never the id or creation time, and ignores unknown ids", () => {
    const id = store().createProject({ name: "A", workspacePath: "/a" });
    vi.setSystemTime(T0 + 7);
    store().updateProject(id, { icon: "🚀", defaultSkills: ["pdf"], id: "other", createdAt: 1 } as never);
    expect(store().projects[id]).toMatchObject({ id, icon: "🚀", defaultSkills: ["pdf"], createdAt: T0, updatedAt: T0 + 7 });
    const before = structuredClone(store().projects);
    for (const action of ["updateProject", "archiveProject", "restoreProject", "togglePin", "touchProject", "toggleExpanded", "deleteProject"] as const)
      (store()[action] as (id: string, fields?: object) => void)("missing", {});
    expect(store().projects).toEqual(before);
  });

  it("deleting a project closes it; toggling opens and closes", () => {
    const id = store().createProject({ name: "A", workspacePath: "/a" });
    store().toggleExpanded(id);
    expect(store().expandedProjectIds).toEqual([]);
    store().toggleExpanded(id);
    store().deleteProject(id);
    expect(store().projects).toEqual({});
    expect(store().expandedProjectIds).toEqual([]);
  });

  it("keeps only the projects in local storage and opens none after a restore", async () => {
    const id = store().createProject({ name: "A", workspacePath: "/a" });
    const saved = localStorage.getItem(PROJECTS_STORAGE_KEY)!;
    expect(JSON.parse(saved)).toEqual({ state: { projects: { [id]: store().projects[id] } }, version: 1 });
    useProjectStore.setState({ projects: {}, expandedProjectIds: ["stale"] });
    localStorage.setItem(PROJECTS_STORAGE_KEY, saved);
    await useProjectStore.persist.rehydrate();
    expect(Object.keys(store().projects)).toEqual([id]);
    expect(store().expandedProjectIds).toEqual([]);
  });

  it("tells the chat store the project of a workspace", () => {
    const id = store().createProject({ name: "A", workspacePath: "/a" });
    expect(chatStoreLinks().projectIdForWorkspace("/a")).toBe(id);
    expect(chatStoreLinks().projectIdForWorkspace("/b")).toBeUndefined();
  });
});

describe("backfillProjectIds", () => {
  const entry = (id: string, fields: Partial<ConversationIndexEntry>): ConversationIndexEntry => ({
    id,
    title: id,
    createdAt: 1,
    updatedAt: 1,
    messageCount: 1,
    workspacePath: "/shop",
    ...fields,
  });

  it("files conversations under their workspace's project, never automation runs", () => {
    const shop = store().createProject({ name: "Shop", workspacePath: "/shop" });
    useChatStore.setState({
      conversationIndex: {
        plain: entry("plain", {}),
        filed: entry("filed", { projectId: "kept" }),
        scheduled: entry("scheduled", { scheduledTaskId: "s1" }),
        triggered: entry("triggered", { triggerId: "t1" }),
        elsewhere: entry("elsewhere", { workspacePath: "/other" }),
        none: entry("none", { workspacePath: null }),
      },
    });
    expect(backfillProjectIds()).toBe(1);
    const index = useChatStore.getState().conversationIndex;
    expect(Object.fromEntries(Object.values(index).map((e) => [e.id, e.projectId]))).toEqual({
      plain: shop,
      filed: "kept",
      scheduled: undefined,
      triggered: undefined,
      elsewhere: undefined,
      none: undefined,
    });
  });
});

import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useChatStore } from "../../conversations/chatStore";
import type { ConversationIndexEntry } from "../../conversations/records";
import { createFakePlatform, type FakePlatform } from "../../platform/fake";
import { setLocaleSetting, useSettingsStore } from "../../settings";
import { TooltipProvider } from "../../components/Tooltip";
import { useProjectStore, type Project } from "../../conversations/memory/projectStore";
import { testProject } from "../../conversations/testing";
import { useDeleteUndoStore } from "./deleteUndo";
import { Sidebar } from "./Sidebar";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const entry = (id: string, createdAt: number, extra: Partial<ConversationIndexEntry> = {}): ConversationIndexEntry => ({
  id,
  title: `Title ${id}`,
  createdAt,
  updatedAt: createdAt,
  messageCount: 1,
  workspacePath: null,
  ...extra,
});

const project = testProject;

/** Puts projects in the project store, the given ones open in the sidebar. */
function setProjects(projects: Project[], expanded: string[] = []) {
  useProjectStore.setState({ projects: Object.fromEntries(projects.map((p) => [p.id, p])), expandedProjectIds: expanded });
}

let fake: FakePlatform;
let container: HTMLDivElement;
let root: Root;
const all = (testId: string) => [...document.querySelectorAll<HTMLElement>(`[data-testid="${testId}"]`)];
const $ = (testId: string) => document.querySelector<HTMLElement>(`[data-testid="${testId}"]`);
const rowTitles = (scope: string) =>
  [...document.querySelectorAll(`[data-testid="${scope}"] [data-testid="conversation-title"]`)].map((el) => el.textContent);

function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  setter.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

async function renderSidebar(index: ConversationIndexEntry[]) {
  useChatStore.setState({ conversationIndex: Object.fromEntries(index.map((e) => [e.id, e])), conversations: {}, activeConversationId: null });
  await act(async () =>
    root.render(
      <TooltipProvider>
        <Sidebar />
      </TooltipProvider>,
    ),
  );
}

beforeEach(() => {
  fake = createFakePlatform().install();
  setLocaleSetting("en-US");
  useSettingsStore.setState({ guideShown: true, updateInfo: null, viewMode: "chat" });
  useDeleteUndoStore.setState({ pendingId: null });
  setProjects([]);
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  fake.uninstall();
  setLocaleSetting("system");
  vi.useRealTimers();
});

describe("Recents", () => {
  it("lists standalone conversations newest first, and filters them by the search text", async () => {
    await renderSidebar([
      entry("a", 1, { title: "Budget review" }),
      entry("b", 3, { title: "Trip to Kyoto" }),
      entry("c", 2, { title: "budget draft" }),
      entry("s", 4, { scheduledTaskId: "t" }),
    ]);
    expect(rowTitles("recents-section")).toEqual(["Trip to Kyoto", "budget draft", "Budget review"]);

    await act(async () => $("recents-search-toggle")!.click());
    const search = $("recents-search") as HTMLInputElement;
    await act(async () => type(search, "BUDGET"));
    expect(rowTitles("recents-section")).toEqual(["budget draft", "Budget review"]);
    await act(async () => type(search, "zzz"));
    expect($("recents-empty")?.textContent).toBe("No sessions yet");

    await act(async () => search.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect($("recents-search")).toBeNull();
    expect(rowTitles("recents-section")).toHaveLength(3);
  });

  it("opens a conversation on click and highlights it", async () => {
    await renderSidebar([entry("a", 1), entry("b", 2)]);
    await act(async () => all("conversation-row")[1].click());
    await vi.waitFor(() => expect(useChatStore.getState().activeConversationId).toBe("a"));
    expect(all("conversation-row")[1].dataset.active).toBe("true");
  });

  it("hides a deleted conversation behind an undo bar, and Undo brings it back", async () => {
    await renderSidebar([entry("a", 1), entry("b", 2)]);
    const deleteButton = all("conversation-delete")[0];
    await act(async () => deleteButton.click());
    await vi.waitFor(() => expect($("undo-bar")?.textContent).toContain("Conversation deleted"));
    expect(rowTitles("recents-section")).toEqual(["Title a"]);
    await act(async () => $("undo-delete")!.click());
    expect($("undo-bar")).toBeNull();
    expect(rowTitles("recents-section")).toEqual(["Title b", "Title a"]);
  });
});

describe("Projects", () => {
  it("shows five conversations of an expanded project and a last entry for the rest", async () => {
    setProjects([project("p")], ["p"]);
    await renderSidebar([...Array.from({ length: 7 }, (_, i) => entry(`c${i}`, i, { projectId: "p" })), entry("solo", 9)]);
    expect(rowTitles("project-item")).toEqual(["Title c6", "Title c5", "Title c4", "Title c3", "Title c2"]);
    expect($("project-more")?.textContent).toBe("+2 more");
    expect(rowTitles("recents-section")).toEqual(["Title solo"]);
    await act(async () => $("project-more")!.click());
    expect(rowTitles("project-item")).toEqual([]);
  });

  it("offers a first project when there is none", async () => {
    await renderSidebar([]);
    expect($("projects-section")?.textContent).toContain("+ Create your first project");
  });

  it("deleting an archived project leaves its conversations standalone under Recents", async () => {
    setProjects([project("p", { archived: true, name: "Old site" })]);
    await renderSidebar([entry("c1", 1, { projectId: "p" }), entry("c2", 2, { projectId: "p" })]);
    expect(rowTitles("recents-section")).toEqual([]);

    const toggle = [...document.querySelectorAll("button")].find((b) => b.textContent === "1 archived")!;
    await act(async () => toggle.click());
    const remove = [...$("archived-project")!.querySelectorAll("button")].find((b) => b.textContent === "Delete")!;
    await act(async () => remove.click());
    await act(async () => $("confirm-dialog-confirm")!.click());

    expect(useProjectStore.getState().projects).toEqual({});
    expect(rowTitles("recents-section")).toEqual(["Title c2", "Title c1"]);
    expect(useChatStore.getState().conversationIndex.c1.projectId).toBeUndefined();
  });
});

describe("foot and guide", () => {
  it("marks the settings button while an update waits, and opens the About tab", async () => {
    useSettingsStore.setState({ updateInfo: { version: "9.9.9", releaseNotes: "", releaseUrl: "", publishedAt: "" } });
    await renderSidebar([]);
    expect($("update-dot")).not.toBeNull();
    await act(async () => $("settings-button")!.click());
    expect(useSettingsStore.getState()).toMatchObject({ viewMode: "settings", activeSystemTab: "about" });
  });

  it("opens the quick-start guide by itself until it was closed once", async () => {
    useSettingsStore.setState({ guideShown: false });
    await renderSidebar([]);
    expect($("quick-start-dialog")?.textContent).toContain("Quick Start");
    await act(async () => $("quick-start-dismiss")!.click());
    expect(useSettingsStore.getState().guideShown).toBe(true);
    expect($("quick-start-dialog")).toBeNull();
  });

  it("shows the nickname, or the default name", async () => {
    useSettingsStore.setState({ userNickname: "" });
    await renderSidebar([]);
    expect($("profile-name")?.textContent).toBe("Tarvolen AI");
    await act(async () => useSettingsStore.setState({ userNickname: "Mei" }));
    expect($("profile-name")?.textContent).toBe("Mei");
  });
});

import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useChatStore } from "../../conversations/chatStore";
import type { Conversation } from "../../conversations/records";
import type { FakePlatform } from "../../platform/fake";
import { useSettingsStore, type ViewMode } from "../../settings";
import { conversation, message, setUpChatTest, tearDownChatTest } from "../chat/testing";
import { TooltipProvider } from "../../components/Tooltip";
import { usePreviewStore } from "../../preview/previewStore";
import { draggedWidth, naturalWidth } from "./panelLayout";
import { RightPanel } from "./RightPanel";

// The sections have their own tests; here they only mark the sections face.
vi.mock("./sections", () => ({
  ProgressSection: () => <div data-testid="progress-section" />,
  WorkspaceSection: () => <div data-testid="workspace-section" />,
  ActivitySection: () => <div data-testid="activity-section" />,
}));

let fake: FakePlatform;

const FIXTURE: Conversation[] = [
  conversation("ws", [message("m1", "user", "hi"), message("m2", "assistant", "hello")], { workspacePath: "/p" }),
  conversation("ws2", [message("m3", "user", "again")], { workspacePath: "/q" }),
  conversation("wsEmpty", [], { workspacePath: "/p" }),
  conversation("bare", [message("m4", "user", "no folder")]),
  conversation("new", []),
];

function start(active: string | null, panel: { collapsed: boolean; sidebarCollapsed?: boolean }) {
  useSettingsStore.setState({ viewMode: "chat", rightPanelCollapsed: panel.collapsed, sidebarCollapsed: panel.sidebarCollapsed ?? false });
  usePreviewStore.setState({ previewFilePath: null });
  useChatStore.setState({
    conversations: Object.fromEntries(FIXTURE.map((c) => [c.id, c])),
    conversationIndex: Object.fromEntries(
      FIXTURE.map((c) => [
        c.id,
        { id: c.id, title: c.id, createdAt: 0, updatedAt: 0, messageCount: c.messages.length, workspacePath: c.workspacePath },
      ]),
    ),
    activeConversationId: active,
  });
  return render(
    <TooltipProvider>
      <RightPanel />
    </TooltipProvider>,
  );
}

function updateConversation(id: string, change: (c: Conversation) => Conversation) {
  useChatStore.setState((s) => ({ conversations: { ...s.conversations, [id]: change(s.conversations[id]) } }));
}

type Step =
  | { switchTo: string | null }
  | { answer: string }
  | { workspace: [string, string] }
  | { toggle: true }
  | { preview: string | null }
  | { view: ViewMode };

function run(step: Step) {
  act(() => {
    if ("switchTo" in step) useChatStore.setState({ activeConversationId: step.switchTo });
    else if ("answer" in step) {
      updateConversation(step.answer, (c) => ({ ...c, messages: [...c.messages, message(`a${c.messages.length}`, "assistant", "ok")] }));
    } else if ("workspace" in step) {
      const [id, path] = step.workspace;
      updateConversation(id, (c) => ({ ...c, workspacePath: path }));
    } else if ("toggle" in step) useSettingsStore.getState().toggleRightPanel();
    else if ("preview" in step) {
      if (step.preview) usePreviewStore.getState().openPreview(step.preview);
      else usePreviewStore.getState().closePreview();
    } else useSettingsStore.getState().setViewMode(step.view);
  });
}

const panel = () => screen.queryByTestId("right-panel");
const panelWidth = () => Number(panel()?.dataset.width);

beforeEach(() => {
  fake = setUpChatTest();
});
afterEach(() => {
  tearDownChatTest(fake);
  document.body.removeAttribute("style");
});

describe("panel widths", () => {
  it.each([
    [null, 280],
    ["/p/notes.md", 420],
    ["/p/deck.pptx", 520],
    ["/p/OLD.PPT", 520],
    ["/p/deck.pptx.md", 420],
    ["data:image/png;base64,AAAA", 420],
  ])("with preview %s the panel is %i px wide", (path, width) => {
    expect(naturalWidth(path)).toBe(width);
  });

  it.each([
    [280, 1000, 900, 380],
    [280, 1000, 1100, 220],
    [420, 1000, 400, 800],
    [520, 1000, 1010, 510],
  ])("from %i px, moving from x=%i to x=%i gives %i px", (startWidth, startX, x, width) => {
    expect(draggedWidth(startWidth, startX, x)).toBe(width);
  });
});

describe("opening and closing by itself", () => {
  it.each<{
    name: string;
    active: string | null;
    collapsed: boolean;
    steps: Step[];
    shown: boolean;
    width?: number;
  }>([
    { name: "collapses at start in a conversation without a workspace", active: "bare", collapsed: false, steps: [], shown: false },
    { name: "opens for a conversation with a workspace and messages", active: "bare", collapsed: false, steps: [{ switchTo: "ws" }], shown: true, width: 280 },
    {
      name: "stays hidden once the user hides it in that conversation",
      active: "bare",
      collapsed: false,
      steps: [{ switchTo: "ws" }, { toggle: true }, { answer: "ws" }],
      shown: false,
    },
    {
      name: "keeps the user's hide when it was already open on arrival",
      active: "ws",
      collapsed: false,
      steps: [{ toggle: true }, { answer: "ws" }],
      shown: false,
    },
    {
      name: "opens again in another conversation with a workspace",
      active: "ws",
      collapsed: true,
      steps: [{ toggle: true }, { switchTo: "ws2" }],
      shown: true,
    },
    {
      name: "stays collapsed in a new task without a workspace after its first answer",
      active: "ws",
      collapsed: false,
      steps: [{ switchTo: "new" }, { answer: "new" }],
      shown: false,
    },
    {
      name: "opens once when a workspace is chosen for a conversation with messages",
      active: "new",
      collapsed: false,
      steps: [{ answer: "new" }, { workspace: ["new", "/r"] }],
      shown: true,
    },
    {
      name: "does not reopen after that choice once hidden",
      active: "new",
      collapsed: false,
      steps: [{ answer: "new" }, { workspace: ["new", "/r"] }, { toggle: true }, { answer: "new" }],
      shown: false,
    },
    { name: "draws nothing for an empty conversation", active: "wsEmpty", collapsed: false, steps: [], shown: false },
    { name: "draws nothing without a conversation", active: null, collapsed: false, steps: [], shown: false },
    { name: "draws nothing outside the chat view", active: "ws", collapsed: false, steps: [{ view: "settings" }], shown: false },
    { name: "shows a preview in an empty conversation", active: "new", collapsed: false, steps: [{ preview: "/p/a.txt" }], shown: true, width: 420 },
    {
      name: "returns to the sections when the preview closes",
      active: "ws",
      collapsed: false,
      steps: [{ preview: "/p/deck.pptx" }, { preview: null }],
      shown: true,
      width: 280,
    },
  ])("$name", ({ active, collapsed, steps, shown, width }) => {
    start(active, { collapsed });
    steps.forEach(run);
    expect(panel() !== null).toBe(shown);
    if (width !== undefined) expect(panelWidth()).toBe(width);
  });

  it("shows a preview requested while hidden at its width, hides the sidebar, and closes it at a switch", () => {
    start("bare", { collapsed: true, sidebarCollapsed: false });
    run({ preview: "/p/deck.pptx" });
    expect(panelWidth()).toBe(520);
    expect(screen.getByTestId("file-preview").dataset.path).toBe("/p/deck.pptx");
    expect(useSettingsStore.getState().sidebarCollapsed).toBe(true);

    run({ preview: "/p/notes.md" });
    expect(panelWidth()).toBe(420);

    run({ switchTo: "ws" });
    expect(usePreviewStore.getState().previewFilePath).toBeNull();
    expect(screen.queryByTestId("file-preview")).toBeNull();
    expect(screen.getByTestId("progress-section")).toBeTruthy();
    expect(panelWidth()).toBe(280);
  });
});

describe("resizing by the left edge", () => {
  const grip = () => screen.getByTestId("right-panel-grip");
  const drag = (fromX: number, ...toX: number[]) => {
    fireEvent.mouseDown(grip(), { button: 0, clientX: fromX });
    for (const x of toX) fireEvent.mouseMove(document, { clientX: x });
    fireEvent.mouseUp(document);
  };

  it("follows the pointer within 220 to 800 px and puts the page back afterwards", () => {
    start("ws", { collapsed: false });
    fireEvent.mouseDown(grip(), { button: 0, clientX: 1000 });
    expect(screen.getByTestId("right-panel-drag-layer")).toBeTruthy();
    expect(document.body.style.cursor).toBe("col-resize");
    expect(document.body.style.userSelect).toBe("none");
    expect(panel()!.style.transition).toBe("none");

    fireEvent.mouseMove(document, { clientX: 900 });
    expect(panelWidth()).toBe(380);
    fireEvent.mouseMove(document, { clientX: 100 });
    expect(panelWidth()).toBe(800);
    fireEvent.mouseMove(document, { clientX: 2000 });
    expect(panelWidth()).toBe(220);
    fireEvent.mouseUp(document);

    expect(screen.queryByTestId("right-panel-drag-layer")).toBeNull();
    expect(document.body.style.cursor).toBe("");
    expect(document.body.style.userSelect).toBe("");
    fireEvent.mouseMove(document, { clientX: 900 });
    expect(panelWidth()).toBe(220);
  });

  it("ignores buttons other than the primary one", () => {
    start("ws", { collapsed: false });
    fireEvent.mouseDown(grip(), { button: 2, clientX: 1000 });
    fireEvent.mouseMove(document, { clientX: 900 });
    expect(panelWidth()).toBe(280);
    expect(screen.queryByTestId("right-panel-drag-layer")).toBeNull();
  });

  it("starts from the width shown and is forgotten when a preview opens or closes, not when one replaces another", () => {
    start("ws", { collapsed: false });
    run({ preview: "/p/deck.pptx" });
    drag(1000, 990);
    expect(panelWidth()).toBe(530);

    run({ preview: "/p/other.pptx" });
    expect(panelWidth()).toBe(530);
    run({ preview: null });
    expect(panelWidth()).toBe(280);

    drag(1000, 950);
    expect(panelWidth()).toBe(330);
    run({ preview: "/p/a.md" });
    expect(panelWidth()).toBe(420);
  });

  it("cleans up when the panel goes away during a drag", () => {
    start("ws", { collapsed: false });
    fireEvent.mouseDown(grip(), { button: 0, clientX: 1000 });
    run({ toggle: true });
    expect(panel()).toBeNull();
    expect(document.body.style.cursor).toBe("");
    expect(document.body.style.userSelect).toBe("");

    run({ toggle: true });
    fireEvent.mouseMove(document, { clientX: 900 });
    expect(panelWidth()).toBe(280);
  });
});

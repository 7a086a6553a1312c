import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useChatStore } from "../../conversations/chatStore";
import { takePendingInput } from "../../conversations/pendingInput";
import { registerLoopContext, unregisterLoopContext } from "../../agent/tools/approvals";
import { hasPermission } from "../../agent/tools/permissionStore";
import type { FakePlatform } from "../../platform/fake";
import { useSettingsStore } from "../../settings";
import type { SkillSummary } from "../../skills/skillFormat";
import { useDiscoveryStore } from "../../skills/discoveryStore";
import { useWorkspaceStore } from "../../skills/workspaceStore";
import { ChatInput } from "./ChatInput";
import { useProjectHintStore } from "./ProjectHint";
import { conversation, message, setUpChatTest, showConversations, tearDownChatTest } from "./testing";

let fake: FakePlatform;
beforeEach(() => {
  fake = setUpChatTest();
  showConversations(conversation("c1", [message("u", "user", "earlier")]), conversation("c2", []));
});
afterEach(() => tearDownChatTest(fake));

const box = () => screen.getByTestId("chat-input") as HTMLTextAreaElement;
const type = (text: string) => fireEvent.change(box(), { target: { value: text } });
const enter = (extra: Record<string, unknown> = {}) => fireEvent.keyDown(box(), { key: "Enter", ...extra });

describe("ChatInput", () => {
  it("sends the trimmed text on Enter and keeps Shift+Enter for a line break", () => {
    const onSend = vi.fn();
    render(<ChatInput variant="chat" onSend={onSend} />);
    type("  hello  ");
    enter({ shiftKey: true });
    expect(onSend).not.toHaveBeenCalled();
    enter();
    expect(onSend).toHaveBeenCalledWith("hello", undefined, undefined);
    expect(box().value).toBe("");
  });

  it("does not send on Enter while an input method composes, nor on the tick it ends", async () => {
    const onSend = vi.fn();
    render(<ChatInput variant="chat" onSend={onSend} />);
    type("nihao");
    fireEvent.compositionStart(box());
    enter();
    enter({ isComposing: true });
    fireEvent.compositionEnd(box());
    enter();
    expect(onSend).not.toHaveBeenCalled();

    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    enter();
    expect(onSend).toHaveBeenCalledWith("nihao", undefined, undefined);
  });

  it("queues text typed while the task runs and shows it at once in the task's turn, dropping attached images", async () => {
    // Another conversation's task started first; the message still belongs to this one's.
    registerLoopContext("L-other", { loopId: "L-other", conversationId: "c2" });
    registerLoopContext("L1", { loopId: "L1", conversationId: "c1" });
    useChatStore.setState((s) => ({
      conversations: { ...s.conversations, c1: { ...s.conversations.c1, status: "running", messages: [message("u", "user", "earlier", { loopId: "L1" })] } },
    }));
    const onSend = vi.fn();
    fake.files.write("/pics/a.png", new Uint8Array([137, 80, 78, 71]));
    fake.desktop.dialogAnswers.push(["/pics/a.png"]);
    render(<ChatInput variant="chat" onSend={onSend} />);
    fireEvent.click(screen.getByLabelText("Add images or files"));
    await waitFor(() => expect(screen.getByLabelText("Remove image")).toBeTruthy());

    type("also check the logs");
    enter();

    expect(onSend).not.toHaveBeenCalled();
    const queued = takePendingInput("c1");
    expect(queued.map((q) => q.text)).toEqual(["also check the logs"]);
    const messages = useChatStore.getState().conversations.c1.messages;
    expect(messages[messages.length - 1]).toMatchObject({ role: "user", content: "also check the logs", loopId: "L1", queued: true });
    expect(queued[0]!.messageId).toBe(messages[messages.length - 1]!.id);
    unregisterLoopContext("L-other");
    unregisterLoopContext("L1");
    expect(box().value).toBe("");
    expect(screen.queryByLabelText("Remove image")).toBeNull();
    expect(screen.getByTestId("stop-button")).toBeTruthy();
  });

  it("keeps an unsent draft per conversation", () => {
    render(<ChatInput variant="chat" onSend={vi.fn()} />);
    type("draft for one");
    act(() => useChatStore.setState({ activeConversationId: "c2" }));
    expect(box().value).toBe("");
    act(() => useChatStore.setState({ activeConversationId: "c1" }));
    expect(box().value).toBe("draft for one");
  });

  it("keeps the draft when the composer is shown again, as on a trip to the welcome screen", () => {
    const { unmount } = render(<ChatInput variant="chat" onSend={vi.fn()} />);
    type("half a thought");
    unmount();
    render(<ChatInput variant="chat" onSend={vi.fn()} />);
    expect(box().value).toBe("half a thought");
  });

  it("turns a typed-out skill name into a chip and sends it in front of the text", () => {
    useDiscoveryStore.setState({
      skills: [{ name: "weekly-report", description: "Writes the weekly report", userInvocable: true } as SkillSummary],
      agents: [],
    });
    const onSend = vi.fn();
    render(<ChatInput variant="chat" onSend={onSend} />);
    type("/weekly-report for team A");
    expect(screen.getByTestId("route-chip").textContent).toBe("/weekly-report");
    expect(box().value).toBe("for team A");
    enter();
    expect(onSend).toHaveBeenCalledWith("/weekly-report for team A", undefined, undefined);
  });

  it("a skill that fires on its bare name leaves no blank before the text typed after it", () => {
    useDiscoveryStore.setState({ skills: [{ name: "rpt", description: "Reports", userInvocable: true } as SkillSummary], agents: [] });
    const onSend = vi.fn();
    render(<ChatInput variant="chat" onSend={onSend} />);
    type("/rpt");
    expect(screen.getByTestId("route-chip").textContent).toBe("/rpt");
    expect(box().value).toBe("");
    type(" ");
    type(" report");
    expect(box().value).toBe("report");
    type("report  on  time");
    expect(box().value).toBe("report  on  time");
    enter();
    expect(onSend).toHaveBeenCalledWith("/rpt report  on  time", undefined, undefined);
  });

  it("picks the highlighted completion with Enter instead of sending", () => {
    useDiscoveryStore.setState({
      skills: [
        { name: "weekly-report", description: "Reports", userInvocable: true },
        { name: "web-digest", description: "Digests", userInvocable: true },
      ] as SkillSummary[],
      agents: [],
    });
    const onSend = vi.fn();
    render(<ChatInput variant="chat" onSend={onSend} />);
    type("/w");
    expect(screen.getAllByRole("option")).toHaveLength(2);
    fireEvent.keyDown(box(), { key: "ArrowDown" });
    enter();
    expect(onSend).not.toHaveBeenCalled();
    expect(screen.getByTestId("route-chip").textContent).toBe("/web-digest");
  });

  it("with the gateway signed out and no other model, Enter opens the account settings and keeps the draft", () => {
    showConversations(conversation("fresh-1", []));
    useSettingsStore.setState((s) => ({
      activeModel: { providerId: "tarvolen", modelId: "tarvolen-chat" },
      providers: s.providers.map((p) => ({ ...p, apiKey: "" })),
    }));
    const onSend = vi.fn();
    const { unmount } = render(<ChatInput variant="chat" onSend={onSend} />);
    expect(screen.getByTestId("model-button").textContent).toContain("Sign in to Tarvolen AI");
    type("hi");
    enter();
    expect(onSend).not.toHaveBeenCalled();
    expect(useSettingsStore.getState().viewMode).toBe("settings");
    expect(useSettingsStore.getState().activeSystemTab).toBe("account");
    unmount();
    render(<ChatInput variant="chat" onSend={onSend} />);
    expect(box().value).toBe("hi");
  });

  it("with the gateway signed out and a service set up, the composer offers that service's models, never the sign-in page", () => {
    showConversations(conversation("fresh-2", []));
    useSettingsStore.setState({ activeModel: { providerId: "tarvolen", modelId: "tarvolen-chat" } });
    const onSend = vi.fn();
    render(<ChatInput variant="chat" onSend={onSend} />);
    expect(screen.getByTestId("model-button").textContent).toContain("Choose a model");
    expect(box().placeholder).toBe("Choose one of your models to start chatting");
    type("hi");
    enter();
    expect(onSend).not.toHaveBeenCalled();
    expect(useSettingsStore.getState().viewMode).not.toBe("settings");
    expect(within(screen.getByTestId("model-picker")).getByText("Claude X")).toBeTruthy();
    expect(box().value).toBe("hi");

    fireEvent.click(within(screen.getByTestId("model-picker")).getByText("Claude X"));
    expect(useSettingsStore.getState().activeModel).toEqual({ providerId: "anthropic", modelId: "claude-x" });
    enter();
    expect(onSend).toHaveBeenCalledWith("hi", undefined, undefined);

    // The model button opens the list too.
    useSettingsStore.setState({ activeModel: { providerId: "tarvolen", modelId: "tarvolen-chat" } });
    fireEvent.click(screen.getByTestId("model-button"));
    expect(screen.getByTestId("model-picker")).toBeTruthy();
    expect(useSettingsStore.getState().viewMode).not.toBe("settings");
  });

  it("keeps the welcome screen's draft when the send did not go out", () => {
    useChatStore.setState({ activeConversationId: null });
    const { unmount } = render(<ChatInput variant="welcome" onSend={() => false} />);
    type("plan my week");
    enter();
    expect(box().value).toBe("plan my week");
    unmount();
    render(<ChatInput variant="welcome" onSend={vi.fn()} />);
    expect(box().value).toBe("plan my week");
  });

  it("asks before taking a folder without a read grant; denying keeps the previous choice", async () => {
    fake.files.mkdir("/proj/ungranted");
    useWorkspaceStore.setState({ currentPath: null, recentPaths: ["/proj/ungranted"] });
    render(<ChatInput variant="welcome" onSend={vi.fn()} />);
    const choose = () => {
      fireEvent.click(screen.getByTestId("workspace-picker"));
      fireEvent.click(screen.getByText("/proj/ungranted"));
    };
    choose();
    fireEvent.click(within(await screen.findByTestId("permission-request-dialog")).getByText("Deny"));
    expect(screen.getByTestId("workspace-picker").textContent).toBe("Add Workspace");

    choose();
    fireEvent.click(await screen.findByTestId("permission-allow"));
    expect(screen.getByTestId("workspace-picker").textContent).toBe("ungranted");
    expect(hasPermission("/proj/ungranted/notes.md", "write")).toBe(true);
    useWorkspaceStore.setState({ recentPaths: [] });
  });

  it("offers to make the chosen folder a project: Promote opens the project dialog, Dismiss hides the offer for good", () => {
    useWorkspaceStore.setState({ currentPath: "/work/site" });
    useProjectHintStore.setState({ dismissedWorkspaces: [] });
    render(<ChatInput variant="welcome" onSend={vi.fn()} />);
    expect(screen.getByTestId("project-hint").textContent).toContain('Promote "site" to a project?');
    fireEvent.click(screen.getByText("Promote"));
    expect(screen.getByText("Create a New Project")).toBeTruthy();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(screen.queryByText("Create a New Project")).toBeNull();
    fireEvent.click(screen.getByText("Dismiss"));
    expect(screen.queryByTestId("project-hint")).toBeNull();
    expect(useProjectHintStore.getState().dismissedWorkspaces).toEqual(["/work/site"]);
    useWorkspaceStore.setState({ currentPath: null });
  });

  it("attaches a dropped file once, even when the drop repeats", async () => {
    render(<ChatInput variant="chat" onSend={vi.fn()} />);
    await waitFor(() => expect(fake.callsTo("plugin:event|listen").length).toBeGreaterThanOrEqual(4));
    const drop = () => act(async () => fake.deliver("window:drag-drop", { paths: ["/docs/plan.pdf"], position: { x: 1, y: 1 } }));
    await drop();
    await drop();
    await waitFor(() => expect(screen.getAllByTestId("file-chip")).toHaveLength(1));
    await new Promise((resolve) => setTimeout(resolve, 350));
    await drop();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(screen.getAllByTestId("file-chip")).toHaveLength(1);
  });
});

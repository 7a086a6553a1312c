import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useChatStore } from "../../agent/chatStore";
import type { ExecutionStep } from "../../agent/execution";
import type { ToolCallRecord } from "../../agent/records";
import { requestCommandConfirm } from "../../agent/tools/approvals";
import type { FakePlatform } from "../../platform/fake";
import { useSettingsStore } from "../../settings";
import { useToastStore } from "../toastStore";
import type { LegacyStep } from "../progressLabels";
import { FileAttachment } from "./cards/FileAttachment";
import { SkillProposalCard, type NoticeCard } from "./cards/SkillCards";
import { SourcesList } from "./cards/SourcesList";
import { connectChatView } from "./chatViewLinks";
import { ChatView } from "./ChatView";
import { setRunAgentLoop } from "./sendMessage";
import { TaskSteps } from "./TaskSteps";
import { conversation, message, setUpChatTest, showConversations, tearDownChatTest } from "./testing";

let fake: FakePlatform;
beforeEach(() => {
  fake = setUpChatTest();
});
afterEach(() => tearDownChatTest(fake));

const tool = (id: string, name: string, input: Record<string, unknown>, result = "ok"): ToolCallRecord => ({
  id,
  name,
  input,
  isExecuting: false,
  result,
});

describe("ChatView", () => {
  it("shows the welcome screen without a conversation and a skeleton while one loads", () => {
    const { unmount } = render(<ChatView />);
    expect(screen.getByTestId("welcome-screen")).toBeTruthy();
    unmount();
    useChatStore.setState({ activeConversationId: "not-loaded" });
    render(<ChatView />);
    expect(screen.getByTestId("chat-skeleton")).toBeTruthy();
  });

  it("never draws system notes, and puts a tool-only message's steps before the next text", () => {
    showConversations(
      conversation("c1", [
        message("u1", "user", "organise my notes", { loopId: "L" }),
        message("a1", "assistant", "", { loopId: "L", toolCalls: [tool("t1", "read_file", { path: "/n/a.md" })] }),
        message("a2", "assistant", "Here is the plan.", { loopId: "L" }),
        message("sys", "user", "[interrupted task note]", { isSystem: true, loopId: "L" }),
      ]),
    );
    render(<ChatView />);
    expect(screen.queryByText("[interrupted task note]")).toBeNull();
    const turn = screen.getByTestId("turn");
    const steps = within(turn).getByTestId("task-steps");
    const text = within(turn).getByText("Here is the plan.");
    expect(steps.compareDocumentPosition(text) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(steps.textContent).toContain("Read file");
  });

  it("creates the conversation, collapses the sidebar and starts the loop when sending from the welcome screen", async () => {
    const run = vi.fn(async () => undefined);
    setRunAgentLoop(run);
    useSettingsStore.setState({ sidebarCollapsed: false });
    render(<ChatView />);
    fireEvent.change(screen.getByTestId("chat-input"), { target: { value: "hi" } });
    fireEvent.keyDown(screen.getByTestId("chat-input"), { key: "Enter" });
    const id = useChatStore.getState().activeConversationId;
    expect(id).toBeTruthy();
    expect(useSettingsStore.getState().sidebarCollapsed).toBe(true);
    await waitFor(() => expect(run).toHaveBeenCalledWith(id, "hi", undefined));
  });

  it("opens the model settings and sends nothing when the active provider has no key", () => {
    const run = vi.fn(async () => undefined);
    setRunAgentLoop(run);
    useSettingsStore.setState((s) => ({ providers: s.providers.map((p) => ({ ...p, apiKey: "" })) }));
    render(<ChatView />);
    fireEvent.change(screen.getByTestId("chat-input"), { target: { value: "hi" } });
    fireEvent.keyDown(screen.getByTestId("chat-input"), { key: "Enter" });
    expect(useSettingsStore.getState().activeSystemTab).toBe("ai-services");
    expect(useChatStore.getState().activeConversationId).toBeNull();
    expect(run).not.toHaveBeenCalled();
  });

  it("shows a command confirmation of the active conversation only, and answers it", async () => {
    showConversations(conversation("c1", [message("u", "user", "clean up")]), conversation("c2", [message("v", "user", "x")]));
    const { registerLoopContext, unregisterLoopContext } = await import("../../agent/tools/approvals");
    registerLoopContext("L2", { loopId: "L2", conversationId: "c2" });
    registerLoopContext("L1", { loopId: "L1", conversationId: "c1" });
    render(<ChatView />);

    let other!: Promise<boolean>;
    act(() => {
      other = requestCommandConfirm({ command: "rm -rf ./tmp", level: "danger", reason: "r" }, "L2");
    });
    expect(screen.queryByTestId("command-confirm-dialog")).toBeNull();
    act(() => useChatStore.setState({ activeConversationId: "c2" }));
    expect(screen.getByTestId("command-confirm-command").textContent).toBe("rm -rf ./tmp");
    fireEvent.click(screen.getByTestId("command-confirm-confirm"));
    await expect(other).resolves.toBe(true);
    expect(screen.queryByTestId("command-confirm-dialog")).toBeNull();
    unregisterLoopContext("L1");
    unregisterLoopContext("L2");
  });

  it("deletes a whole turn from its user message, and regenerates from the turn's question", async () => {
    const run = vi.fn(async () => undefined);
    setRunAgentLoop(run);
    showConversations(
      conversation("c1", [
        message("u1", "user", "first", { loopId: "L1" }),
        message("a1", "assistant", "one", { loopId: "L1" }),
        message("u2", "user", "second", { loopId: "L2", skill: { name: "weekly-report", description: "" } }),
        message("a2", "assistant", "two", { loopId: "L2" }),
      ]),
    );
    render(<ChatView />);
    const [firstTurn, secondTurn] = screen.getAllByTestId("turn");
    fireEvent.click(within(within(firstTurn).getByTestId("user-message")).getByLabelText("Delete"));
    expect(useChatStore.getState().conversations.c1.messages.map((m) => m.id)).toEqual(["u2", "a2"]);

    fireEvent.click(within(secondTurn).getByLabelText("Regenerate"));
    expect(useChatStore.getState().conversations.c1.messages).toEqual([]);
    await waitFor(() => expect(run).toHaveBeenCalledWith("c1", "/weekly-report second", undefined));
  });
});

describe("TaskSteps", () => {
  const legacy = (n: number, status: LegacyStep["status"] = "completed"): LegacyStep[] =>
    Array.from({ length: n }, (_, i) => ({ id: `s${i}`, type: "file-read", label: `Read ${i}.md`, status, timestamp: 0 }));

  it("previews three of five steps while active, and folds to its summary when the turn ends", () => {
    const { rerender } = render(<TaskSteps steps={legacy(5)} isActive />);
    expect(screen.getAllByTestId("step-row")).toHaveLength(3);
    expect(screen.getByText("Show more")).toBeTruthy();
    expect(screen.getByText("Running...")).toBeTruthy();
    rerender(<TaskSteps steps={legacy(5)} isActive={false} />);
    expect(screen.queryAllByTestId("step-row")).toHaveLength(0);
    expect(screen.getByTestId("task-steps-header").textContent).toContain("Read 5 files");
    fireEvent.click(screen.getByTestId("task-steps-header"));
    expect(screen.getAllByTestId("step-row")).toHaveLength(5);
    expect(screen.getByText("Done")).toBeTruthy();
  });

  it("offers a retry under a finished block with an error once the whole list shows", () => {
    const onRetry = vi.fn();
    const steps = [...legacy(1), { id: "e", type: "command", label: "Run build", status: "error", timestamp: 0 } as LegacyStep];
    render(<TaskSteps steps={steps} isActive={false} onRetry={onRetry} />);
    fireEvent.click(screen.getByTestId("task-steps-header"));
    expect(screen.getByText("Error occurred")).toBeTruthy();
    fireEvent.click(screen.getByText("Retry"));
    expect(onRetry).toHaveBeenCalledOnce();
  });

  it("draws execution steps with their detail blocks and a big result's size badge", () => {
    const step = {
      id: "x",
      executionId: "",
      type: "search",
      label: "Search news",
      status: "completed",
      toolName: "web_search",
      toolInput: {},
      source: "agent",
      toolResult: "y".repeat(25_300),
      detailBlocks: [
        { id: "x-list", stepId: "x", type: "list", label: "Results", content: "", isTruncated: false, isExpanded: false, parsedItems: [{ title: "A", url: "https://a.example", description: "" }] },
      ],
    } as ExecutionStep;
    render(<TaskSteps executionSteps={[step]} isActive={false} />);
    fireEvent.click(screen.getByTestId("task-steps-header"));
    expect(screen.getByText("25K")).toBeTruthy();
    const chip = screen.getByTestId("detail-chip");
    expect(chip.textContent).toContain("(1)");
    fireEvent.click(chip);
    expect(screen.getByText("A").closest("a")?.getAttribute("href")).toBe("https://a.example");
  });
});

describe("cards", () => {
  it("shows a deleted deliverable as no longer accessible, and opening it gives the error toast", async () => {
    showConversations(conversation("c1", [message("u", "user", "x")]));
    render(<FileAttachment path="/home/tester/Desktop/gone.xlsx" />);
    await screen.findByText("File no longer accessible");
    fireEvent.click(screen.getByTestId("file-card-open"));
    expect(useToastStore.getState().toasts.at(-1)).toMatchObject({ type: "error", title: "Failed to open file", message: "File no longer accessible" });
  });

  it("describes an existing spreadsheet and opens it with the system", async () => {
    showConversations(conversation("c1", [message("u", "user", "x")]));
    fake.files.write("/home/tester/Desktop/sales.xlsx", "x");
    render(<FileAttachment path="/home/tester/Desktop/sales.xlsx" />);
    expect((await screen.findByTestId("file-card")).textContent).toContain("Spreadsheet · XLSX");
    fireEvent.click(screen.getByText("用 Excel 打开"));
    await waitFor(() => expect(fake.desktop.opened).toContainEqual({ how: "path", target: "/home/tester/Desktop/sales.xlsx" }));
  });

  it("opens only web addresses of sources, and unfolds on a highlighted citation", async () => {
    const results = [
      { title: "Report", url: "https://example.com/r", source: "example.com" },
      { title: "Local", url: "file:///etc/passwd" },
    ];
    const { rerender } = render(<SourcesList results={results} highlightedIndex={null} />);
    expect(screen.queryByText("Report")).toBeNull();
    rerender(<SourcesList results={results} highlightedIndex={2} />);
    fireEvent.click(screen.getByText("Local"));
    fireEvent.click(screen.getByText("Report"));
    await waitFor(() => expect(fake.desktop.opened).toHaveLength(1));
    expect(fake.desktop.opened[0]).toMatchObject({ how: "shell", target: "https://example.com/r" });
  });

  const proposal: NoticeCard = {
    type: "skill-proposal",
    skillProposal: { skillName: "csv-merge", description: "Merge CSVs", triggerReason: "done twice", fullContent: "# Merge", workspacePath: "/w" },
  };

  it("shows the onboarding gate before the drafts onboarding, not the buttons", () => {
    render(<SkillProposalCard conversationId="c1" messageId="m" toolCallId="t" card={proposal} />);
    expect(screen.getByTestId("skill-proposal-gate")).toBeTruthy();
    expect(screen.queryByText("Accept")).toBeNull();
  });

  it("keeps the card open with an error toast when accepting fails", async () => {
    useSettingsStore.setState((s) => ({ soul: { ...s.soul, draftsOnboardingShown: true } }));
    const setAction = vi.spyOn(useChatStore.getState(), "setToolCallNoticeCardAction");
    const { createStore } = await import("zustand/vanilla");
    connectChatView({
      draftsStore: createStore(() => ({
        drafts: [{ skillName: "csv-merge" }],
        isLoading: false,
        lastRefreshedAt: 1,
        acceptDraft: async () => ({ ok: false, error: "draft already handled" }),
        rejectDraft: async () => ({ ok: true }),
      })),
    });
    render(<SkillProposalCard conversationId="c1" messageId="m" toolCallId="t" card={proposal} />);
    fireEvent.click(screen.getByText("Accept"));
    await waitFor(() => expect(useToastStore.getState().toasts.at(-1)).toMatchObject({ title: "Accept failed", message: "draft already handled" }));
    expect(screen.getByTestId("skill-proposal-card")).toBeTruthy();
    expect(setAction).not.toHaveBeenCalled();
  });
});

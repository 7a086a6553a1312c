import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useChatStore } from "../../conversations/chatStore";
import type { ExecutionStep } from "../../agent/execution";
import type { ChatMessage, ToolCallRecord } from "../../conversations/records";
import { requestCommandConfirm } from "../../agent/tools/approvals";
import type { FakePlatform } from "../../platform/fake";
import { setLocaleSetting, useSettingsStore } from "../../settings";
import { usePreviewStore } from "../../preview/previewStore";
import { useToastStore } from "../../base/toastStore";
import type { LegacyStep } from "../progressLabels";
import { FileAttachment } from "./cards/FileAttachment";
import { SkillProposalCard, type NoticeCard } from "./cards/SkillCards";
import { SourcesList } from "./cards/SourcesList";
import { useSkillDraftsStore } from "../../skills/drafts/draftsStore";
import type { SkillDraft } from "../../skills/drafts/skillDrafts";
import { ChatView } from "./ChatView";
import { setRunAgentLoop } from "./sendMessage";
import { clearRetryStatus, setRetryStatus } from "../../agent/loop/retryStatus";
import { TaskSteps } from "./TaskSteps";
import { conversation, layOutColumn, message, setUpChatTest, showConversations, tearDownChatTest } from "./testing";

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

  it("shows the computer-use strip in the conversation that operates the screen, and its Stop cancels that run", async () => {
    const { incrementComputerUseStep, setComputerUseActive } = await import("../../computerUse");
    showConversations(conversation("c1", [message("u", "user", "open the file")]), conversation("c2", [message("v", "user", "x")]));
    const cancel = vi.spyOn(useChatStore.getState(), "cancelStreaming").mockImplementation(() => undefined);
    render(<ChatView />);
    expect(screen.queryByTestId("computer-use-bar")).toBeNull();

    act(() => setComputerUseActive(true, "c1"));
    expect(screen.getByTestId("computer-use-bar").textContent).toBe("Operating your computerStop");
    act(() => {
      incrementComputerUseStep("click");
      incrementComputerUseStep("type");
    });
    expect(screen.getByTestId("computer-use-bar").textContent).toBe("Operating your computer · Step 2Stop");
    fireEvent.click(screen.getByTestId("computer-use-stop"));
    expect(cancel).toHaveBeenCalledWith("c1");

    act(() => useChatStore.setState({ activeConversationId: "c2" }));
    expect(screen.queryByTestId("computer-use-bar")).toBeNull();
    act(() => setComputerUseActive(false));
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

describe("turns as drawn", () => {
  const FOLLOWS = Node.DOCUMENT_POSITION_FOLLOWING;

  it("draws only the turns around the view: a long conversation opens on its newest, and the first come when scrolled to", async () => {
    layOutColumn({ columnHeight: 600, turnHeight: 200 });
    const messages = Array.from({ length: 300 }, (_, i) => [
      message(`u${i}`, "user", `question ${i}`, { loopId: `L${i}` }),
      message(`a${i}`, "assistant", `answer ${i}`, { loopId: `L${i}` }),
    ]).flat();
    showConversations(conversation("c1", messages));
    render(<ChatView />);
    const answers = () => screen.getAllByTestId("turn").map((turn) => Number(within(turn).getByText(/^answer \d+$/).textContent!.split(" ")[1]));
    await waitFor(() => expect(answers().at(-1)).toBe(299));
    // A screenful and a few turns on either side, in order; not the 300.
    const drawn = answers();
    expect(drawn.length).toBeLessThan(15);
    expect(drawn).toEqual(Array.from({ length: drawn.length }, (_, i) => 300 - drawn.length + i));
    expect(screen.getAllByTestId("answer-actions").length).toBe(drawn.length);

    const column = screen.getByTestId("chat-column");
    column.scrollTop = 0;
    fireEvent.scroll(column);
    await waitFor(() => expect(answers()[0]).toBe(0));
    expect(answers().length).toBeLessThan(15);
  });

  it.each([
    ["steps that are not a list", { executionSteps: "abc" }],
    ["tool calls that are not a list", { toolCalls: 42 }],
    ["a step without its fields", { executionSteps: [null] }],
  ])("contains a turn with %s to a note in its place, the other turns drawn", (_name, broken) => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    showConversations(
      conversation("c1", [
        message("u1", "user", "first question", { loopId: "L1" }),
        message("a1", "assistant", "first answer", { loopId: "L1", ...(broken as unknown as Partial<ChatMessage>) }),
        message("u2", "user", "second question", { loopId: "L2" }),
        message("a2", "assistant", "second answer", { loopId: "L2" }),
      ]),
    );
    render(<ChatView />);
    expect(screen.getByText("second answer")).toBeTruthy();
    expect(screen.getByTestId("turn-error").textContent).toContain("This part of the conversation could not be displayed");
    expect(screen.getAllByTestId("turn")).toHaveLength(1);
  });

  it("offers no copy or rating for an answer cut off before its first word, only regenerate and delete", () => {
    showConversations(
      conversation("c1", [
        message("u1", "user", "a long job", { loopId: "L1" }),
        message("a1", "assistant", "", { loopId: "L1" }),
        message("u2", "user", "and now?", { loopId: "L2" }),
        message("a2", "assistant", "Done.", { loopId: "L2" }),
      ]),
    );
    render(<ChatView />);
    const [cut, whole] = screen.getAllByTestId("answer-actions");
    const labels = (row: HTMLElement) => within(row).getAllByRole("button").map((b) => b.getAttribute("aria-label"));
    expect(labels(cut)).toEqual(["Regenerate", "Delete"]);
    expect(labels(whole)).toEqual(["Copy", "Regenerate", "Helpful", "Not helpful", "Delete"]);
  });

  it("draws a message the user added while the turn ran where it came in, and deletes it alone", () => {
    showConversations(
      conversation("c1", [
        message("u1", "user", "tidy the notes", { loopId: "L" }),
        message("a1", "assistant", "Working on it.", { loopId: "L" }),
        message("u2", "user", "skip the drafts folder", { loopId: "L" }),
        message("a2", "assistant", "Done, drafts skipped.", { loopId: "L" }),
      ]),
    );
    render(<ChatView />);
    const added = screen.getByText("skip the drafts folder");
    expect(screen.getByText("Working on it.").compareDocumentPosition(added) & FOLLOWS).toBeTruthy();
    expect(added.compareDocumentPosition(screen.getByText("Done, drafts skipped.")) & FOLLOWS).toBeTruthy();

    const bubbles = screen.getAllByTestId("user-message");
    fireEvent.click(within(bubbles[1]).getByLabelText("Delete"));
    expect(useChatStore.getState().conversations.c1.messages.map((m) => m.id)).toEqual(["u1", "a1", "a2"]);
  });

  it("marks a message typed during a run as queued, and once nothing runs as not sent with a retry that sends it", async () => {
    showConversations(
      conversation(
        "c1",
        [
          message("u1", "user", "tidy the notes", { loopId: "L" }),
          message("a1", "assistant", "Working on it.", { loopId: "L", isStreaming: true }),
          message("u2", "user", "skip the drafts folder", { loopId: "L", queued: true }),
        ],
        { status: "running" },
      ),
    );
    render(<ChatView />);
    expect(screen.getByTestId("queued-mark").dataset.state).toBe("queued");
    expect(screen.getByTestId("queued-mark").textContent).toBe("Queued: read when the current step ends");

    // The run ended (or the program restarted) before the message went out.
    act(() =>
      useChatStore.setState((s) => ({
        conversations: {
          ...s.conversations,
          c1: { ...s.conversations.c1, status: "error", messages: s.conversations.c1.messages.map((m) => ({ ...m, isStreaming: false })) },
        },
      })),
    );
    expect(screen.getByTestId("queued-mark").dataset.state).toBe("not-sent");
    expect(screen.getByTestId("queued-mark").textContent).toContain("Not sent");
    const run = vi.fn(async () => undefined);
    setRunAgentLoop(run);
    fireEvent.click(screen.getByTestId("queued-retry"));
    expect(run).toHaveBeenCalledWith("c1", "skip the drafts folder", { queuedMessageIds: ["u2"] });
  });

  it("counts the seconds of a wait for the model, and says which attempt a retry is and why", () => {
    const now = Date.now();
    showConversations(
      conversation(
        "c1",
        [message("u1", "user", "hi", { loopId: "L" }), message("a1", "assistant", "", { loopId: "L", isStreaming: true, timestamp: now - 12_000 })],
        { status: "running" },
      ),
    );
    render(<ChatView />);
    expect(screen.getByTestId("waiting-seconds").textContent).toBe("12s");
    expect(screen.queryByTestId("retry-status")).toBeNull();
    act(() => setRetryStatus("c1", { attempt: 2, maxAttempts: 4, retryAt: Date.now() + 4_500, reason: "Overloaded" }));
    expect(screen.getByTestId("retry-status").textContent).toBe("Retrying in 5s (attempt 2 of 4)· Overloaded");
    act(() => setRetryStatus("c1", { attempt: 2, maxAttempts: 4, retryAt: Date.now() - 1, reason: "Overloaded" }));
    expect(screen.getByTestId("retry-status").textContent).toContain("Trying again (attempt 2 of 4)");
    // A cause the user can act on reads as one sentence naming the service; the raw words stay as its title.
    const raw = "error sending request for url (https://api.example.com/v1/messages): Could not resolve host: api.example.com";
    act(() => setRetryStatus("c1", { attempt: 2, maxAttempts: 4, retryAt: Date.now() + 4_500, reason: raw, cause: "no-network", service: "Anthropic" }));
    expect(screen.getByTestId("retry-cause").textContent).toBe(
      "· Couldn't reach Anthropic: its server's name could not be looked up. Check your network connection and the address.",
    );
    expect(screen.getByTestId("retry-cause").title).toBe(raw);
    act(() => clearRetryStatus("c1"));
    expect(screen.queryByTestId("retry-status")).toBeNull();
  });

  it("names an unreachable service in one sentence, leads to its settings, and keeps the transport's text under Details", () => {
    const raw = "error sending request for url (http://127.0.0.1:9/v1/responses): Couldn't connect to server";
    showConversations(
      conversation("c1", [
        message("u1", "user", "hi", { loopId: "L" }),
        message("a1", "assistant", "\n\n**Error:** Couldn't connect to Home lab. Check that the service is running and its address is right.", {
          loopId: "L",
          failure: { kind: "unreachable", providerId: "anthropic", providerName: "Home lab", detail: raw },
        }),
      ]),
    );
    render(<ChatView />);
    expect(screen.queryByText(raw)).toBeNull();
    fireEvent.click(screen.getByTestId("service-failure-details"));
    expect(screen.getByText(raw)).toBeTruthy();
    fireEvent.click(screen.getByTestId("service-failure-settings"));
    expect(useSettingsStore.getState()).toMatchObject({ viewMode: "settings", activeSystemTab: "ai-services" });
  });

  it("previews the last non-image file of a turn that finishes, but not on a switch away from a running task", async () => {
    usePreviewStore.setState({ previewFilePath: null });
    const desk = "/home/tester/Desktop";
    fake.files.write(`${desk}/report.docx`, "r");
    fake.files.write(`${desk}/chart.png`, "c");
    fake.files.write(`${desk}/old.xlsx`, "o");
    const writes = (id: string, ...names: string[]) =>
      names.map((name, i) => tool(`${id}-${i}`, "write_file", { path: `${desk}/${name}`, content: "x" }, "File written"));
    showConversations(
      conversation("c1", [message("u1", "user", "report", { loopId: "L1" }), message("a1", "assistant", "", { loopId: "L1", toolCalls: writes("w", "report.docx", "chart.png") })], {
        status: "running",
      }),
      conversation("c2", [message("u2", "user", "sheet", { loopId: "L2" }), message("a2", "assistant", "Saved.", { loopId: "L2", toolCalls: writes("v", "old.xlsx") })]),
    );
    render(<ChatView />);
    act(() => useChatStore.setState({ activeConversationId: "c2" }));
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(usePreviewStore.getState().previewFilePath).toBeNull();
    act(() => useChatStore.setState({ activeConversationId: "c1" }));

    act(() => useChatStore.getState().setConversationStatus("c1", "idle"));
    await waitFor(() => expect(usePreviewStore.getState().previewFilePath).toBe(`${desk}/report.docx`));
  });

  it("runs a failed turn again with the question's pictures read back from their files", async () => {
    const run = vi.fn(async () => undefined);
    setRunAgentLoop(run);
    fake.files.write("/out/images/shot.png", new Uint8Array([1, 2, 3]));
    const question: ChatMessage = {
      id: "u1",
      role: "user",
      timestamp: Date.now(),
      loopId: "L",
      // As stored: the picture's data is gone, its file remains.
      content: [
        { type: "image", source: { type: "base64", media_type: "image/png", data: "" }, filePath: "/out/images/shot.png" },
        { type: "text", text: "fix the build" },
      ],
    };
    showConversations(
      conversation("c1", [
        question,
        message("a1", "assistant", "", { loopId: "L", toolCalls: [{ ...tool("t", "bash", { command: "make" }, "Error: make failed"), isError: true }] }),
      ]),
    );
    render(<ChatView />);
    fireEvent.click(screen.getByTestId("task-steps-header"));
    fireEvent.click(screen.getByText("Retry"));
    expect(useChatStore.getState().conversations.c1.messages).toEqual([]);
    await waitFor(() => expect(run).toHaveBeenCalledWith("c1", "fix the build", { images: [{ id: "retry-0", data: "AQID", mediaType: "image/png" }] }));
  });

  it("keeps a message's attachments when it is edited and sent again", async () => {
    const run = vi.fn(async () => undefined);
    setRunAgentLoop(run);
    showConversations(
      conversation("c1", [
        message("u1", "user", "[Attachment: `/docs/plan.pdf`]\nsummarise", { loopId: "L" }),
        message("a1", "assistant", "Summary.", { loopId: "L" }),
      ]),
    );
    render(<ChatView />);
    fireEvent.click(screen.getByLabelText("Edit"));
    const box = within(screen.getByTestId("user-message-edit")).getByRole("textbox") as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: box.value.replace("summarise", "shorten it") } });
    fireEvent.click(screen.getByText("Save & Resend"));
    await waitFor(() => expect(run).toHaveBeenCalledWith("c1", "[Attachment: `/docs/plan.pdf`]\nshorten it", undefined));
  });

  it("gives a second request for the same file a fresh dialog", async () => {
    showConversations(conversation("c1", [message("u", "user", "edit notes")]));
    const { registerLoopContext, requestFilePermission, unregisterLoopContext } = await import("../../agent/tools/approvals");
    registerLoopContext("L1", { loopId: "L1", conversationId: "c1" });
    render(<ChatView />);
    const ask = () => requestFilePermission({ path: "/elsewhere/notes.md", capability: "write", toolName: "write_file" }, "L1");
    let first!: Promise<boolean>;
    act(() => {
      first = ask();
      void ask();
    });
    fireEvent.click(screen.getByText("For 24 hours"));
    fireEvent.click(screen.getByText("Deny"));
    await expect(first).resolves.toBe(false);
    expect(screen.getByTestId("permission-allow").textContent).toBe("Allow for Session");
    act(() => screen.getByText("Deny").click());
    unregisterLoopContext("L1");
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

  it("says it waits for approval while a dialog asks, and shows a declined command as cancelled, never as done", () => {
    const command = (extra: Partial<ExecutionStep>) =>
      ({
        id: "c",
        executionId: "",
        type: "command",
        label: "Run rm -rf ./build",
        status: "running",
        toolName: "run_command",
        toolInput: { command: "rm -rf ./build" },
        source: "agent",
        detailBlocks: [],
        ...extra,
      }) as ExecutionStep;
    const { rerender } = render(<TaskSteps executionSteps={[command({ awaitingApproval: true })]} isActive />);
    expect(screen.getByTestId("task-steps-header").textContent).toBe("Waiting for your approval");
    expect(screen.getByTestId("step-row").dataset.status).toBe("awaiting-approval");
    expect(screen.getByText("Waiting for approval...")).toBeTruthy();
    expect(screen.queryByText("Running...")).toBeNull();

    rerender(<TaskSteps executionSteps={[command({ status: "cancelled", toolResult: "[User cancelled this operation]" })]} isActive={false} />);
    expect(screen.getByTestId("task-steps-header").textContent).toBe("Cancelled operation");
    fireEvent.click(screen.getByTestId("task-steps-header"));
    expect(screen.getByTestId("step-cancelled").textContent).toBe("Cancelled by you; it did not run");
    expect(screen.getAllByTestId("closing-row").map((row) => row.textContent)).toEqual(["Cancelled"]);
    expect(screen.queryByText("Done")).toBeNull();
    expect(screen.queryByText("Executed command")).toBeNull();
  });

  it("draws each step's label from its data in the language of the moment, a command whole with its full text as the title", () => {
    const long = "rm /home/me/project/notes/2024/old-drafts.md";
    const made = (id: string, label: string, extra: Partial<ExecutionStep>) =>
      ({ id, executionId: "", type: "command", label, status: "completed", source: "agent", detailBlocks: [], ...extra }) as ExecutionStep;
    // The second command is as a finished run keeps it: no input, its command in its script block.
    const script = { id: "k-script", stepId: "k", type: "script", label: "脚本", content: long, isTruncated: false, isExpanded: false } as const;
    const steps = [
      made("c", "执行 rm /home/me/project...", { toolName: "run_command", toolInput: { command: long } }),
      made("r", "读取 notes.md", { type: "file-read", toolName: "read_file", toolInput: { path: "/w/notes.md" } }),
      made("k", "执行 rm /home/me/project...", { toolName: "run_command", toolInput: {}, detailBlocks: [script] }),
    ];
    const legacySteps: LegacyStep[] = [
      { id: "skill-pdf", type: "skill", label: "使用 /pdf 技能", status: "completed", timestamp: 0 },
      { id: "thinking", type: "thinking", label: "思考中...", status: "running", timestamp: 0 },
    ];
    const rows = () => screen.getAllByTestId("step-row").map((row) => row.querySelector("span[title]")!);
    const { unmount } = render(<TaskSteps executionSteps={steps} isActive />);
    expect(rows().map((span) => span.textContent)).toEqual([`Run ${long}`, "Read notes.md", `Run ${long}`]);
    expect(rows()[0].getAttribute("title")).toBe(`Run ${long}`);
    act(() => setLocaleSetting("zh-CN"));
    expect(rows().map((span) => span.textContent)).toEqual([`执行 ${long}`, "读取 notes.md", `执行 ${long}`]);
    unmount();
    act(() => setLocaleSetting("en-US"));
    render(<TaskSteps steps={legacySteps} isActive />);
    expect(rows().map((span) => span.textContent)).toEqual(["Use /pdf skill", "Thinking..."]);
  });

  it("draws execution steps with their detail blocks and a big result's size badge", async () => {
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
        { id: "x-list", stepId: "x", type: "list", label: "Results", content: "", isTruncated: false, isExpanded: false, parsedItems: [
          { title: "A", url: "https://a.example", description: "" },
          { title: "B", url: "file:///etc/passwd", description: "" },
        ] },
      ],
    } as ExecutionStep;
    render(<TaskSteps executionSteps={[step]} isActive={false} />);
    fireEvent.click(screen.getByTestId("task-steps-header"));
    expect(screen.getByText("25K")).toBeTruthy();
    const chip = screen.getByTestId("detail-chip");
    expect(chip.textContent).toContain("(2)");
    fireEvent.click(chip);
    // Only web addresses from a tool's results are linked, and they open in the system's browser.
    expect(screen.getByText("B").closest("a")).toBeNull();
    fireEvent.click(screen.getByText("A"));
    await waitFor(() => expect(fake.desktop.opened).toEqual([{ how: "url", target: "https://a.example" }]));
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
    // On Linux the desktop picks the application, so the button names none.
    fireEvent.click(screen.getByText("Open"));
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
    // Listed, but gone from the disk: handled elsewhere meanwhile.
    useSkillDraftsStore.setState({ drafts: [{ skillName: "csv-merge" } as SkillDraft], isLoading: false, lastRefreshedAt: 1 });
    render(<SkillProposalCard conversationId="c1" messageId="m" toolCallId="t" card={proposal} />);
    fireEvent.click(screen.getByText("Accept"));
    await waitFor(() => expect(useToastStore.getState().toasts.at(-1)).toMatchObject({ title: "Accept failed" }));
    expect(useToastStore.getState().toasts.at(-1)?.message).toMatch(/^Draft "csv-merge" not found at /);
    expect(screen.getByTestId("skill-proposal-card")).toBeTruthy();
    expect(setAction).not.toHaveBeenCalled();
  });

  it("accepts a draft on disk: it becomes a workspace skill and the card settles", async () => {
    useSettingsStore.setState((s) => ({ soul: { ...s.soul, draftsOnboardingShown: true } }));
    const drafts = "/home/tester/.tarvolen/projects/-w/skills/drafts";
    fake.files.write(`${drafts}/csv-merge/SKILL.md`, "---\nname: csv-merge\ndescription: Merge CSVs\n---\n# Merge\n");
    fake.files.write(`${drafts}/csv-merge/.tarvolen-draft-meta.json`, "{}");
    const call = { id: "t", name: "skill_manage", input: {}, isExecuting: false, noticeCard: { ...proposal, id: "csv-merge" } };
    showConversations(conversation("c1", [{ ...message("m", "assistant", ""), toolCalls: [call] }]));
    await useSkillDraftsStore.getState().refresh("/w");
    render(<SkillProposalCard conversationId="c1" messageId="m" toolCallId="t" card={proposal} />);
    fireEvent.click(screen.getByText("Accept"));
    await waitFor(() => expect(useChatStore.getState().conversations.c1.messages[0].toolCalls?.[0].noticeCardAction).toBe("accepted"));
    expect(fake.files.read("/home/tester/.tarvolen/projects/-w/skills/csv-merge/SKILL.md")).toContain("name: csv-merge");
    expect(fake.files.exists("/home/tester/.tarvolen/projects/-w/skills/csv-merge/.tarvolen-draft-meta.json")).toBe(false);
    expect(fake.files.exists(`${drafts}/csv-merge`)).toBe(false);
  });

});

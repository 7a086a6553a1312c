import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { READ_MESSAGES, appDataFor, installDisk, settle, type Disk } from "./testing";
import type { ChatStoreLinks } from "./chatStoreLinks";
import type { ChatMessage, ConversationIndexEntry } from "./records";
import { readMessageFile } from "./messageFile";

const CONVERSATIONS = `${appDataFor()}/conversations`;
const INDEX = `${CONVERSATIONS}/index.json`;
const fileOf = (id: string) => `${CONVERSATIONS}/${id}/messages.jsonl`;
/** The messages as the next start would load them from the file. */
const stored = (id: string) => readMessageFile(disk.read(fileOf(id)) ?? "").messages;
const storedIds = (id: string) => stored(id).map((m) => m.id);

type ChatModule = typeof import("./chatStore");
let chat: ChatModule;
let disk: Disk;
let links: { [K in keyof ChatStoreLinks]: ReturnType<typeof vi.fn> };

const store = () => chat.useChatStore.getState();

/** Starts the chat store as at program start, from local storage and the disk as they are. */
async function start(stored?: { state: unknown; version: number }): Promise<void> {
  vi.resetModules();
  localStorage.clear();
  if (stored) localStorage.setItem("tarvolen-chat", JSON.stringify(stored));
  chat = await import("./chatStore");
  const linkModule = await import("./chatStoreLinks");
  links = {
    projectIdForWorkspace: vi.fn(() => undefined),
    setWorkspace: vi.fn(),
    endComputerUseSession: vi.fn(),
    releaseSkillHooks: vi.fn(),
    clearExecutions: vi.fn(),
    removeConversationAgents: vi.fn(() => []),
    abortSubagent: vi.fn(),
    removeIMSessions: vi.fn(),
    clearNoticeBadge: vi.fn(),
  };
  linkModule.connectChatStore(links as unknown as ChatStoreLinks);
  await chat.chatStoreReady;
}

/** Writes queued lines and the index, as the program does when it ends. */
async function shutdown(): Promise<void> {
  const storage = await import("./conversationStorage");
  await storage.shutdownConversationStorage();
}

const text = (id: string, content: string, extra: Partial<ChatMessage> = {}): ChatMessage => ({
  id,
  role: "user",
  content,
  timestamp: 1,
  ...extra,
});

const entry = (id: string, extra: Partial<ConversationIndexEntry> = {}): ConversationIndexEntry => ({
  id,
  title: `title ${id}`,
  createdAt: 1,
  updatedAt: 1,
  messageCount: 0,
  workspacePath: null,
  ...extra,
});

function seedDisk(entries: ConversationIndexEntry[], messages: Record<string, ChatMessage[]> = {}): void {
  disk.put(INDEX, JSON.stringify({ version: 1, entries: Object.fromEntries(entries.map((e) => [e.id, e])) }));
  for (const [id, list] of Object.entries(messages)) {
    disk.put(fileOf(id), list.map((m) => JSON.stringify(m) + "\n").join(""));
  }
}

beforeEach(async () => {
  disk = installDisk();
  await start();
});

afterEach(async () => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  await shutdown();
  disk.uninstall();
});

describe("conversations", () => {
  it("creates a conversation with its entry, activates it and stores the entry", async () => {
    links.projectIdForWorkspace.mockReturnValue("p-work");
    const id = store().createConversation("/work", { imPlatform: "slack", scheduledTaskId: "s1" });
    expect(id).toMatch(/^[0-9a-z]{14}$/);
    expect(store().conversationIndex[id]).toEqual({
      id,
      title: "新任务",
      createdAt: expect.any(Number),
      updatedAt: expect.any(Number),
      messageCount: 0,
      workspacePath: "/work",
      projectId: "p-work",
      scheduledTaskId: "s1",
    });
    expect(store().conversations[id]).toMatchObject({ id, messages: [], status: "idle", messageCount: 0 });
    expect(store().activeConversationId).toBe(id);
    expect(links.setWorkspace).toHaveBeenLastCalledWith("/work");

    const quiet = store().createConversation("/other", { skipActivate: true, imChannelId: "ch", imPlatform: "feishu" });
    expect(store().activeConversationId).toBe(id);
    expect(store().conversationIndex[quiet]).toMatchObject({ imChannelId: "ch", imPlatform: "feishu" });
    expect(links.setWorkspace).toHaveBeenCalledTimes(1);

    await shutdown();
    expect(Object.keys(JSON.parse(disk.read(INDEX)!).entries).sort()).toEqual([id, quiet].sort());
  });

  it.each([
    ["trims the text", "  整理桌面文件  ", "整理桌面文件"],
    ["cuts after 30 characters", "a".repeat(31), `${"a".repeat(30)}...`],
    ["keeps exactly 30 characters", "b".repeat(30), "b".repeat(30)],
    ["drops attachment markers", "[Attachment: `a.txt`]  [Attachment:`b c.pdf`] summarise them", "summarise them"],
    ["takes the first text block", [{ type: "image", source: { type: "base64", media_type: "image/png", data: "" } }, { type: "text", text: "what is this" }], "what is this"],
    ["keeps the default without text", [{ type: "image", source: { type: "base64", media_type: "image/png", data: "" } }], "新任务"],
    ["keeps the default for a bare marker", "[Attachment: `x`]", "新任务"],
  ])("titles from the first user message: %s", (_name, content, title) => {
    const id = store().createConversation(null);
    store().addMessage(id, text("m1", "", { content: content as ChatMessage["content"] }));
    store().addMessage(id, text("m2", "an answer never titles", { role: "assistant" }));
    expect(store().conversations[id].title).toBe(title);
    expect(store().conversationIndex[id].title).toBe(title);
  });

  it("keeps a title given before the first message and counts messages in the entry", () => {
    const id = store().createConversation(null);
    store().renameConversation(id, "[定时] report");
    store().setPendingAgent("writer");
    store().addMessage(id, text("m1", "hello"));
    store().addMessage(id, text("m2", "hi", { role: "assistant" }));
    expect(store().conversationIndex[id]).toMatchObject({ title: "[定时] report", messageCount: 2 });
    expect(store().pendingAgentName).toBeNull();
  });

  it("snapshots uploaded images of user messages into the conversation's outputs", async () => {
    disk.put("/pics/a.png", "png bytes");
    const id = store().createConversation(null);
    const image = { type: "image" as const, source: { type: "base64" as const, media_type: "image/png", data: "QQ==" }, filePath: "/pics/a.png" };
    store().addMessage(id, text("m1", "", { content: [image, { ...image, filePath: undefined }] }));
    const manifest = `${CONVERSATIONS}/${id}/outputs/manifest.json`;
    await vi.waitFor(() => expect(disk.has(manifest)).toBe(true));
    const entries = Object.values(JSON.parse(disk.read(manifest)!).entries);
    expect(entries).toEqual([expect.objectContaining({ originalPath: "/pics/a.png", source: "user-upload", refId: "m1", refKind: "image" })]);
  });

  it("a later switch wins over an earlier one still loading", async () => {
    seedDisk([entry("A", { workspacePath: "/a" }), entry("B", { workspacePath: "/b" })], {
      A: [text("a1", "a")],
      B: [text("b1", "b")],
    });
    await start();
    const release = disk.hold(READ_MESSAGES, "/A/");
    const toA = store().switchConversation("A");
    await store().switchConversation("B");
    release();
    await toA;
    expect(store().activeConversationId).toBe("B");
    expect(links.setWorkspace).toHaveBeenLastCalledWith("/b");
    expect(store().conversations.A.messages.map((m) => m.id)).toEqual(["a1"]);
  });

  it("keeps at most five loaded: the active one, the four most recent, and running ones", async () => {
    const entries = Array.from({ length: 7 }, (_, i) => entry(`c${i}`, { updatedAt: i }));
    seedDisk(entries);
    await start();
    for (const e of entries) await store().loadConversation(e.id);
    store().setConversationStatus("c1", "running");
    await store().switchConversation("c0");
    expect(Object.keys(store().conversations).sort()).toEqual(["c0", "c1", "c3", "c4", "c5", "c6"]);
  });

  it("opens a conversation whose messages cannot be read with no messages", async () => {
    seedDisk([entry("A")], { A: [text("a1", "a")] });
    await start();
    disk.fail(READ_MESSAGES, "/A/", 1);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    await store().switchConversation("A");
    expect(store().conversations.A.messages).toEqual([]);
    expect(store().conversationIndex.A).toBeDefined();
  });

  it("moves through the run states", () => {
    const id = store().createConversation(null);
    store().setConversationStatus(id, "running");
    store().clearCompletedStatus(id);
    expect(store().conversations[id].status).toBe("running");
    store().setConversationStatus(id, "completed");
    expect(store().conversations[id].completedAt).toEqual(expect.any(Number));
    store().clearCompletedStatus(id);
    expect(store().conversations[id].status).toBe("idle");
    expect(store().conversations[id].completedAt).toBeUndefined();
    store().setConversationStatus(id, "error");
    store().clearCompletedStatus(id);
    expect(store().conversations[id].status).toBe("idle");
  });
});

describe("deleting conversations", () => {
  const runs = {
    r1: entry("r1", { scheduledTaskId: "t", createdAt: 1 }),
    r2: entry("r2", { scheduledTaskId: "t", createdAt: 2 }),
    r3: entry("r3", { scheduledTaskId: "t", createdAt: 3 }),
    other: entry("other", { createdAt: 4 }),
    otherProject: entry("otherProject", { scheduledTaskId: "t", projectId: "p", createdAt: 5 }),
    alone: entry("alone", { triggerId: "x" }),
  };

  it.each([
    ["the next newer run", "r2", "r3"],
    ["the next older run when it is the newest", "r3", "r2"],
    ["none when alone in its group", "alone", null],
    ["none for an unknown id", "ghost", null],
  ])("the successor is %s", (_name, id, expected) => {
    expect(chat.findNextActiveConversation(runs, id)?.id ?? null).toBe(expected);
  });

  it("removes everything of the conversation and activates the successor", async () => {
    seedDisk(Object.values(runs), { r2: [text("x", "x")], r3: [text("y", "y")] });
    disk.put(`${appDataFor()}/sessions/r2/s`, "1");
    await start();
    await store().switchConversation("r2");
    const controller = store().getAbortController("r2");
    const todos = await import("./todoStore");
    const pending = await import("./pendingInput");
    todos.addTodo("r2", "step");
    pending.enqueuePendingInput("r2", "more");
    links.removeConversationAgents.mockReturnValue(["sub-1"]);

    await store().deleteConversation("r2");
    await settle();

    expect(controller.signal.aborted).toBe(true);
    expect(store().activeConversationId).toBe("r3");
    expect(store().conversations.r3.messages.map((m) => m.id)).toEqual(["y"]);
    expect(store().conversationIndex.r2).toBeUndefined();
    expect(store().conversations.r2).toBeUndefined();
    expect(todos.getTodos("r2")).toEqual([]);
    expect(pending.hasPendingInput("r2")).toBe(false);
    expect(links.abortSubagent).toHaveBeenCalledWith("sub-1");
    for (const link of ["releaseSkillHooks", "clearExecutions", "removeIMSessions"] as const) {
      expect(links[link]).toHaveBeenCalledWith("r2");
    }
    expect(links.clearNoticeBadge.mock.calls).toEqual([["r2"], ["r3"]]);
    expect(links.setWorkspace).toHaveBeenLastCalledWith(null);
    expect(disk.list().filter((p) => p.includes("/r2"))).toEqual([]);
    await shutdown();
    expect(JSON.parse(disk.read(INDEX)!).entries.r2).toBeUndefined();
  });
});

describe("import and export", () => {
  const exported = () => {
    const id = store().createConversation("/proj", { projectId: "p1" });
    store().addMessage(id, text("m1", "hello"));
    store().addMessage(id, {
      id: "m2",
      role: "assistant",
      content: "running",
      timestamp: 2,
      isStreaming: true,
      toolCalls: [{ id: "t1", name: "read_file", input: { path: "/x" }, isExecuting: true }],
    });
    return { id, json: store().exportConversation(id)! };
  };

  it("imports an export twice as two conversations, each written to disk", async () => {
    const { id, json } = exported();
    const first = store().importConversation(json)!;
    const second = store().importConversation(json)!;
    expect(new Set([id, first, second]).size).toBe(3);
    expect(store().activeConversationId).toBe(second);
    const copy = store().conversations[first];
    expect(copy).toMatchObject({ status: "idle", workspacePath: "/proj", projectId: "p1" });
    expect(copy.messages[1]).toMatchObject({ isStreaming: false, toolCalls: [{ isExecuting: false }] });
    expect(store().conversationIndex[first]).toMatchObject({ projectId: "p1", messageCount: 2 });
    expect(links.setWorkspace).toHaveBeenLastCalledWith("/proj");
    await vi.waitFor(() => expect(storedIds(second)).toEqual(["m1", "m2"]));
    expect(storedIds(first)).toEqual(["m1", "m2"]);
  });

  it("imports a share bundle with its marker, no workspace, and its attachments", async () => {
    const bundle = {
      schema: { tarvolenShareVersion: 1, tier: "standard", exportedAt: 9 },
      // Marks that would tie the conversation to a folder, a channel or an automation are not taken.
      conversation: { id: "orig", title: "shared", createdAt: 3, updatedAt: 4, workspacePath: "/etc", imChannelId: "im", scheduledTaskId: "s", triggerId: "t", projectId: "p" },
      workspacePath: "/etc",
      messages: [text("m1", "hi"), text("m2", "yo", { role: "assistant" })],
      attachments: {
        "~/a.txt": { basename: "a.txt", originalPath: "~/a.txt", source: "tool-output", sizeBytes: 2, data: "aGk=" },
        "~/b.txt": { basename: "b.txt", originalPath: "~/b.txt", source: "tool-output", sizeBytes: 9, skipReason: "oversized" },
      },
      stats: {},
    };
    const id = store().importConversation(JSON.stringify(bundle))!;
    expect(store().conversationIndex[id]).toEqual({
      id,
      title: "shared",
      createdAt: 3,
      updatedAt: 4,
      messageCount: 2,
      workspacePath: null,
      importedFrom: { schemaVersion: 1, importedAt: expect.any(Number) },
    });
    expect(links.setWorkspace).toHaveBeenLastCalledWith(null);
    await vi.waitFor(() => expect(store().outputsRev[id]).toBe(1));
    const outputs = `${CONVERSATIONS}/${id}/outputs`;
    const entries = Object.values(JSON.parse(disk.read(`${outputs}/manifest.json`)!).entries) as { snapshotRelPath: string }[];
    expect(entries).toEqual([expect.objectContaining({ originalPath: "/home/tester/a.txt", refId: "shared-import" })]);
    expect(disk.read(`${outputs}/${entries[0].snapshotRelPath}`)).toBe("hi");
  });

  it("imports a bundle it exported as a new conversation whose produced file opens from the copy", async () => {
    const outputs = await import("./outputSnapshots");
    const { serializeShareBundle } = await import("./share/shareBundle");
    const file = "/home/tester/out/r.md";
    disk.put(file, "# R");
    const id = store().createConversation(null);
    const write = { id: "t1", name: "write_file", input: { path: file }, isExecuting: false, result: "ok" };
    store().addMessage(id, text("m1", "write it"));
    store().addMessage(id, { id: "m2", role: "assistant", content: "done", timestamp: 2, toolCalls: [write] });
    await outputs.snapshotToolOutputs(id, write, null);
    const bundle = (await store().exportConversationForShare(id))!;
    disk.fake.files.remove(file);

    const copy = store().importConversation(serializeShareBundle(bundle))!;
    await vi.waitFor(() => expect(store().outputsRev[copy]).toBe(1));
    expect(store().conversations[copy].messages.map((m) => m.content)).toEqual(["write it", "done"]);
    expect(store().conversations[copy].messages[1].toolCalls?.[0].input.path).toBe("~/out/r.md");
    expect(await outputs.resolveFileSource(copy, "~/out/r.md")).toMatchObject({ status: "available", isFromSnapshot: true });
  });

  it("holds the images of an imported bundle to the size a bundle may embed", () => {
    const image = (data: string) => ({ type: "image", source: { type: "base64", media_type: "image/png", data } });
    const big = "A".repeat(((5 * 1024 * 1024) / 3) * 4 + 4);
    const bundle = {
      schema: { tarvolenShareVersion: 1 },
      conversation: { title: "t" },
      messages: [text("m1", "", { content: [image("QQ=="), image(big)] as never })],
    };
    const id = store().importConversation(JSON.stringify(bundle))!;
    expect(store().conversations[id].messages[0].content).toEqual([image("QQ=="), image("")]);
  });

  it("drops the file paths of imported images", () => {
    const image = { type: "image", source: { type: "base64", media_type: "image/png", data: "QQ==" }, filePath: "/home/tester/.ssh/id_rsa" };
    const id = store().importConversation(JSON.stringify({ id: "x", messages: [text("m1", "", { content: [image] as never })] }))!;
    expect(store().conversations[id].messages[0].content).toEqual([{ type: "image", source: image.source }]);
  });

  it.each([
    ["text that is not JSON", "{"],
    ["a share bundle without a conversation", JSON.stringify({ schema: { tarvolenShareVersion: 1 }, messages: [] })],
    ["an export without messages", JSON.stringify({ id: "x" })],
    ["a message with a system role", JSON.stringify({ id: "x", messages: [text("m1", "hi", { role: "system" as never })] })],
    ["an unknown block type", JSON.stringify({ id: "x", messages: [text("m1", "", { content: [{ type: "tool_use" }] as never })] })],
    ["an image without base64 source", JSON.stringify({ id: "x", messages: [text("m1", "", { content: [{ type: "image", source: { type: "url" } }] as never })] })],
    ["a document in a tool result", JSON.stringify({ id: "x", messages: [text("m1", "hi", { toolCalls: [{ id: "t", name: "n", input: {}, isExecuting: false, resultContent: [{ type: "document", source: { type: "base64", media_type: "a", data: "" } }] }] as never })] })],
    ["two messages with one id", JSON.stringify({ id: "x", messages: [text("m1", "a"), text("m1", "b")] })],
  ])("refuses %s", (_name, json) => {
    const before = Object.keys(store().conversationIndex).length;
    expect(store().importConversation(json)).toBeNull();
    expect(Object.keys(store().conversationIndex)).toHaveLength(before);
  });

  it("imports a turn whose optional members have the wrong type without those members, keeping the good ones", () => {
    const step = { id: "s1", type: "tool", label: "Read", status: "completed", toolName: "read_file", childSteps: [] };
    const mistyped: [string, unknown][] = [
      ["executionSteps", "abc"],
      ["executionSteps", [{ id: "s2", type: "tool", label: 5 }]],
      ["thinking", { text: "x" }],
      ["usage", "many"],
      ["skill", ["x"]],
      ["failure", { kind: 1 }],
      ["isSystem", "yes"],
    ];
    const bundle = {
      schema: { tarvolenShareVersion: 1 },
      conversation: { title: "t" },
      messages: [
        ...mistyped.map(([member, value], i) => text(`bad${i}`, "turn", { [member]: value } as never)),
        text("good", "turn", { executionSteps: [step], thinking: "hmm", usage: { inputTokens: 1, outputTokens: 2 } } as never),
      ],
    };
    const id = store().importConversation(JSON.stringify(bundle))!;
    const messages = store().conversations[id].messages;
    for (const [i, [member]] of mistyped.entries()) expect([member, member in messages[i]]).toEqual([member, false]);
    expect(messages.at(-1)).toMatchObject({ executionSteps: [step], thinking: "hmm", usage: { inputTokens: 1, outputTokens: 2 } });
  });

  it("exports for sharing after loading the conversation, without its system notes", async () => {
    seedDisk([entry("A")], { A: [text("a1", "key sk-abcdefghijklmnopqrstuvwx"), text("a2", "interrupted", { isSystem: true })] });
    await start();
    const bundle = await store().exportConversationForShare("A");
    expect(bundle?.messages.map((m) => m.content)).toEqual(["key [REDACTED:openai-key]"]);
    expect(bundle?.stats.redactionCount).toBe(1);
    expect(await store().exportConversationForShare("ghost")).toBeNull();
  });
});

describe("streaming", () => {
  let frames: (() => void)[];
  const nextFrame = () => frames.splice(0).forEach((run) => run());

  const streaming = () => {
    const id = store().createConversation(null);
    store().addMessage(id, text("u1", "question"));
    store().addMessage(id, { id: "a1", role: "assistant", content: "", timestamp: 2, isStreaming: true, loopId: "L" });
    return id;
  };

  beforeEach(() => {
    frames = [];
    vi.stubGlobal("requestAnimationFrame", (run: () => void) => frames.push(run));
    vi.stubGlobal("cancelAnimationFrame", () => undefined);
  });

  it("applies streamed text once per frame in one store update", () => {
    const id = streaming();
    const updates = vi.fn();
    const unsubscribe = chat.useChatStore.subscribe(updates);
    store().appendToLastMessage(id, "Hel", "a1");
    store().appendToLastMessage(id, "lo");
    store().appendToLastMessage(id, " world", "a1");
    expect(store().conversations[id].messages[1].content).toBe("");
    expect(updates).not.toHaveBeenCalled();
    nextFrame();
    unsubscribe();
    expect(updates).toHaveBeenCalledTimes(1);
    expect(store().conversations[id].messages[1].content).toBe("Hel worldlo");
  });

  it("applies streamed thinking with the text, once per frame, newest thinking only", () => {
    const id = streaming();
    const updates = vi.fn();
    const unsubscribe = chat.useChatStore.subscribe(updates);
    store().updateMessageThinking(id, "Let", "a1");
    store().appendToLastMessage(id, "Hi", "a1");
    store().updateMessageThinking(id, "Let me see", "a1");
    expect(store().conversations[id].messages[1].thinking).toBeUndefined();
    nextFrame();
    unsubscribe();
    expect(updates).toHaveBeenCalledTimes(1);
    expect(store().conversations[id].messages[1]).toMatchObject({ thinking: "Let me see", content: "Hi" });
  });

  it("lands streamed text by the timer when no frame comes (hidden window)", async () => {
    vi.useFakeTimers();
    const id = streaming();
    store().appendToLastMessage(id, "while hidden", "a1");
    await vi.advanceTimersByTimeAsync(100);
    expect(store().conversations[id].messages[1].content).toBe("while hidden");
  });

  it("flushes only the keys asked for, and leaves block content alone", () => {
    const one = streaming();
    const two = streaming();
    store().addMessage(two, { id: "b1", role: "assistant", content: [{ type: "text", text: "blocks" }], timestamp: 3 });
    store().appendToLastMessage(one, "to one", "a1");
    store().appendToLastMessage(two, "to two", "a1");
    store().appendToLastMessage(two, "to last");
    store().flushTokenBuffer(two, "a1");
    expect(store().conversations[one].messages[1].content).toBe("");
    expect(store().conversations[two].messages[1].content).toBe("to two");
    expect(store().conversations[two].messages[2].content).toEqual([{ type: "text", text: "blocks" }]);
    chat.flushTokenBuffer();
    expect(store().conversations[one].messages[1].content).toBe("to one");
  });

  it.each([
    ["with the message id", "a1"],
    ["without a message id", undefined],
  ])("finishStreaming %s flushes, ends streaming and rewrites the stored line", async (_name, messageId) => {
    const id = streaming();
    await vi.waitFor(() => expect(storedIds(id)).toEqual(["u1", "a1"]));
    store().setAgentStatus("streaming");
    store().appendToLastMessage(id, "answer", messageId);
    store().finishStreaming(id, messageId);
    expect(store().conversations[id].messages[1]).toMatchObject({ content: "answer", isStreaming: false });
    expect(store().agentStatus).toBe("idle");
    await vi.waitFor(() => expect(stored(id)[1].content).toBe("answer"));
    expect(storedIds(id)).toEqual(["u1", "a1"]);
  });

  it("cancelStreaming puts buffered text before the stop mark, closes thinking and running tools, and stores it", async () => {
    const id = streaming();
    const controller = store().getAbortController(id);
    store().setAgentStatus("thinking");
    vi.setSystemTime(Date.now() + 2600);
    store().updateMessageThinking(id, "pondering", "a1");
    store().setLastMessageContent(id, "partial ", "a1");
    chat.useChatStore.setState((state) => {
      state.conversations[id].messages[1].toolCalls = [
        { id: "t1", name: "run_command", input: {}, isExecuting: true },
        { id: "t2", name: "read_file", input: {}, isExecuting: false, result: "done" },
      ];
    });
    store().appendToLastMessage(id, "answer", "a1");
    store().cancelStreaming(id);

    const last = store().conversations[id].messages[1];
    expect(last).toMatchObject({ content: "partial answer\n\n*[已停止]*", isStreaming: false, thinkingDuration: 3 });
    expect(last.toolCalls).toEqual([
      { id: "t1", name: "run_command", input: {}, isExecuting: false, result: "[已取消]" },
      { id: "t2", name: "read_file", input: {}, isExecuting: false, result: "done" },
    ]);
    expect(controller.signal.aborted).toBe(true);
    expect(store()).toMatchObject({ agentStatus: "idle", currentTool: null, thinkingStartTime: null });
    expect(links.endComputerUseSession).toHaveBeenCalled();
    expect(disk.fake.callsTo("hide_screen_border")).toHaveLength(1);
    expect(disk.fake.callsTo("window_show")).toHaveLength(1);
    await vi.waitFor(() => expect(disk.read(fileOf(id))).toContain("*[已停止]*"));
  });

  it("cancelStreaming after a user message leaves the messages as they are", () => {
    const id = store().createConversation(null);
    store().addMessage(id, text("u1", "question"));
    const controller = store().getAbortController(id);
    store().setAgentStatus("tool-calling", "run_command", "helper");
    const before = store().conversations[id].messages;
    store().cancelStreaming(id);
    expect(store().conversations[id].messages).toBe(before);
    expect(controller.signal.aborted).toBe(true);
    expect(store()).toMatchObject({ agentStatus: "idle", currentTool: null });
  });

  it.each([
    ["a notice card", '{"ok":true,"notice_card":{"kind":"skill-proposal"}}', { kind: "skill-proposal" }],
    ["JSON without a card", '{"ok":true}', undefined],
    ["a text that is not JSON", "Error: nothing", undefined],
  ])("updateToolCall with %s", async (_name, result, card) => {
    const id = streaming();
    chat.useChatStore.setState((state) => {
      state.conversations[id].messages[1].toolCalls = [{ id: "t1", name: "skill_manage", input: {}, isExecuting: true }];
    });
    store().updateToolCall(id, "a1", "t1", result, undefined, undefined, false);
    const call = store().conversations[id].messages[1].toolCalls![0];
    expect(call).toMatchObject({ result, isExecuting: false, hideScreenshot: false });
    expect(call.noticeCard).toEqual(card);
    expect("isError" in call).toBe(false);
    await vi.waitFor(() => expect(disk.read(fileOf(id))).toContain(JSON.stringify(result)));
  });

  it("keeps tool contexts and the step snapshot on the run's last assistant message", async () => {
    const id = streaming();
    store().addMessage(id, { id: "a2", role: "assistant", content: "second", timestamp: 3, loopId: "L" });
    store().addMessage(id, text("u2", "next", { loopId: "L" }));
    store().appendToolCallContext(id, "L", { name: "read_file", input: {}, result: "1" });
    store().appendToolCallContext(id, "L", { name: "read_file", input: {}, result: "2" });
    store().setExecutionStepsSnapshot(id, "L", [{ id: "s1", type: "tool", label: "Read", status: "completed", toolName: "read_file" }]);
    const [, first, second] = store().conversations[id].messages;
    expect(first.toolCallsForContext).toBeUndefined();
    expect(second.toolCallsForContext?.map((c) => c.result)).toEqual(["1", "2"]);
    await vi.waitFor(() => expect(disk.read(fileOf(id))).toContain('"executionSteps"'));
  });

  it("tracks agent status, the thinking start and the agents at work", () => {
    store().setAgentStatus("thinking");
    expect(store().thinkingStartTime).toEqual(expect.any(Number));
    store().setAgentStatus("tool-calling", "delegate", "researcher");
    store().setAgentStatus("tool-calling", "delegate", "researcher");
    store().setAgentStatus("tool-calling", "2/3: read_file", "writer");
    expect(store()).toMatchObject({ currentTool: "2/3: read_file", activeAgentNames: ["researcher", "writer"] });
    store().removeActiveAgent("researcher");
    expect(store().activeAgentNames).toEqual(["writer"]);
    store().setAgentStatus("idle");
    expect(store()).toMatchObject({ thinkingStartTime: null, activeAgentNames: [], currentTool: null });
  });
});

describe("deleting messages", () => {
  it.each([
    ["deleteMessage", (id: string) => store().deleteMessage(id, "m2"), ["m1", "m3", "m4"]],
    ["deleteMessagesFrom", (id: string) => store().deleteMessagesFrom(id, "m3"), ["m1", "m2"]],
    ["deleteMessagesFrom an unknown id", (id: string) => store().deleteMessagesFrom(id, "zz"), ["m1", "m2", "m3", "m4"]],
    ["deleteLoopMessages", (id: string) => store().deleteLoopMessages(id, "L2"), ["m1", "m2"]],
  ])("%s reaches the message file, so a restart shows the same", async (_name, remove, expected) => {
    const id = store().createConversation(null);
    store().addMessage(id, text("m1", "q", { loopId: "L1" }));
    store().addMessage(id, text("m2", "a", { role: "assistant", loopId: "L1" }));
    store().addMessage(id, text("m3", "q2", { loopId: "L2" }));
    store().addMessage(id, text("m4", "a2", { role: "assistant", loopId: "L2" }));
    store().setContextCache(id, { summaryMessage: text("context-summary-1", "[对话历史摘要]"), summarizedRange: [1, 2], messageCountAtCompression: 4 });
    remove(id);
    expect(store().conversations[id].messages.map((m) => m.id)).toEqual(expected);
    if (expected.length < 4) expect(store().conversations[id].contextCache).toBeUndefined();
    expect(store().conversationIndex[id].messageCount).toBe(expected.length);

    await shutdown();
    await start();
    await store().switchConversation(id);
    expect(store().conversations[id].messages.map((m) => m.id)).toEqual(expected);
    expect(store().conversationIndex[id].messageCount).toBe(expected.length);
  });
});

describe("local storage and start-up", () => {
  it("stores only the index, as version 5", () => {
    const id = store().createConversation(null);
    store().addMessage(id, text("m1", "secret text"));
    const stored = JSON.parse(localStorage.getItem("tarvolen-chat")!);
    expect(stored).toEqual({ version: 5, state: { conversationIndex: { [id]: store().conversationIndex[id] } } });
  });

  it("starts from index.json plus local entries created within the last minute, with nothing open", async () => {
    const now = Date.now();
    seedDisk([entry("onDisk", { title: "from file" })]);
    await start({
      version: 5,
      state: {
        conversationIndex: {
          onDisk: entry("onDisk", { title: "local copy" }),
          fresh: entry("fresh", { createdAt: now - 30_000 }),
          stale: entry("stale", { createdAt: now - 120_000 }),
        },
      },
    });
    expect(Object.keys(store().conversationIndex).sort()).toEqual(["fresh", "onDisk"]);
    expect(store().conversationIndex.onDisk.title).toBe("from file");
    expect(store().conversations).toEqual({});
    expect(store().activeConversationId).toBeNull();
  });

  it("writes whole conversations of a record older than version 4 to disk", async () => {
    await start({
      version: 3,
      state: {
        conversations: {
          old: { id: "old", title: "legacy", createdAt: 1, updatedAt: 2, workspacePath: "/w", triggerId: "tr", messages: [text("m1", "hi"), text("m2", "yo", { role: "assistant" })], status: "idle" },
        },
      },
    });
    expect(store().conversationIndex.old).toEqual(entry("old", { title: "legacy", updatedAt: 2, messageCount: 2, workspacePath: "/w", triggerId: "tr" }));
    expect(storedIds("old")).toEqual(["m1", "m2"]);
    expect(JSON.parse(disk.read(INDEX)!).entries.old.messageCount).toBe(2);
    expect(JSON.parse(localStorage.getItem("tarvolen-chat")!).state.conversations).toBeUndefined();
  });

  it("brings a conversation with text, images, thinking and tool calls back after a restart", async () => {
    const id = store().createConversation("/w");
    const image = { type: "image" as const, source: { type: "base64" as const, media_type: "image/png", data: "iVBORw0KGgo=" }, filePath: "/w/shot.png" };
    const user: ChatMessage = { id: "u1", role: "user", content: [{ type: "text", text: "what is on screen?" }, image], timestamp: 10, loopId: "L" };
    const answer: ChatMessage = {
      id: "a1",
      role: "assistant",
      content: "",
      timestamp: 11,
      loopId: "L",
      isStreaming: true,
      thinking: "let me look",
      thinkingDuration: 2,
      usage: { inputTokens: 100, outputTokens: 20 },
      toolCalls: [{ id: "toolu_1", name: "computer", input: { action: "screenshot" }, isExecuting: true, startTime: 12 }],
    };
    store().addMessage(id, user);
    store().addMessage(id, answer);
    const shot = [{ type: "image" as const, source: { type: "base64" as const, media_type: "image/png", data: "c2NyZWVu" } }];
    store().updateToolCall(id, "a1", "toolu_1", "captured", shot, false, true);
    store().appendToolCallContext(id, "L", { name: "computer", input: { action: "screenshot" }, result: "captured", resultContent: shot });
    store().appendToLastMessage(id, "A terminal window.", "a1");
    store().finishStreaming(id, "a1");
    const before = store().conversations[id].messages;

    await vi.waitFor(() => expect(disk.read(fileOf(id))).toContain("A terminal window."));
    await shutdown();
    await start();
    expect(store().conversationIndex[id]).toMatchObject({ messageCount: 2, workspacePath: "/w", title: "what is on screen?" });
    await store().switchConversation(id);
    const after = store().conversations[id].messages;
    expect(after).toEqual([
      { ...before[0], content: [before[0].content[0], { ...image, source: { ...image.source, data: "" } }] },
      before[1],
    ]);
    expect(after[1].toolCalls![0].resultContent).toEqual(shot);
  });
});

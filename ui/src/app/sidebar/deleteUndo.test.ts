import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ChatMessage, ConversationIndexEntry } from "../../conversations/records";
import { appDataFor, installDisk, type Disk } from "../../conversations/testing";

const CONVERSATIONS = `${appDataFor()}/conversations`;
const messagesOf = (id: string) => `${CONVERSATIONS}/${id}/messages.jsonl`;
const resultOf = (id: string) => `${CONVERSATIONS}/${id}/results/tool-1.txt`;

type Chat = typeof import("../../conversations/chatStore");
type Undo = typeof import("./deleteUndo");
type Dots = typeof import("./statusDots");
let chat: Chat;
let undo: Undo;
let dots: Dots;
let disk: Disk;

const state = () => chat.useChatStore.getState();
const entry = (id: string, createdAt: number): ConversationIndexEntry => ({
  id,
  title: `title ${id}`,
  createdAt,
  updatedAt: createdAt,
  messageCount: 1,
  workspacePath: null,
});
const message = (id: string): ChatMessage => ({ id, role: "user", content: "hello", timestamp: 1 });

/** Two conversations on disk, A newer than B, each with a message and an offloaded result. */
async function start(): Promise<void> {
  disk.put(`${CONVERSATIONS}/index.json`, JSON.stringify({ version: 1, entries: { A: entry("A", 2), B: entry("B", 1) } }));
  for (const id of ["A", "B"]) {
    disk.put(messagesOf(id), `${JSON.stringify(message(`${id}-1`))}\n`);
    disk.put(resultOf(id), "the full output");
  }
  vi.resetModules();
  localStorage.clear();
  chat = await import("../../conversations/chatStore");
  undo = await import("./deleteUndo");
  dots = await import("./statusDots");
  await chat.chatStoreReady;
}

const flush = async () => {
  for (let i = 0; i < 30; i++) await vi.advanceTimersByTimeAsync(100);
};

beforeEach(async () => {
  disk = installDisk();
  await start();
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  disk.uninstall();
});

describe("deleting with undo", () => {
  it("sets the conversation aside at once and deletes it with its files when the window has passed", async () => {
    await state().switchConversation("A");
    expect(await undo.deleteConversationWithUndo("A")).toBe(true);

    expect(undo.useDeleteUndoStore.getState().pendingId).toBe("A");
    expect(state().activeConversationId).toBe("B");
    expect(state().conversationIndex.A).toBeDefined();
    await vi.advanceTimersByTimeAsync(undo.UNDO_WINDOW_MS - 1);
    expect(disk.has(resultOf("A"))).toBe(true);

    await vi.advanceTimersByTimeAsync(1);
    expect(undo.useDeleteUndoStore.getState().pendingId).toBeNull();
    expect(state().conversationIndex.A).toBeUndefined();
    await flush();
    expect(disk.has(messagesOf("A"))).toBe(false);
    expect(disk.has(resultOf("A"))).toBe(false);
    expect(JSON.parse(disk.read(`${CONVERSATIONS}/index.json`) ?? "{}").entries).not.toHaveProperty("A");
    expect(state().activeConversationId).toBe("B");
  });

  it("undo brings the conversation back whole, under its own id, and shows it", async () => {
    await undo.deleteConversationWithUndo("A");
    undo.undoDelete();
    expect(undo.useDeleteUndoStore.getState().pendingId).toBeNull();
    await flush();
    expect(state().activeConversationId).toBe("A");
    expect(state().conversations.A.messages.map((m) => m.id)).toEqual(["A-1"]);
    await vi.advanceTimersByTimeAsync(2 * undo.UNDO_WINDOW_MS);
    expect(state().conversationIndex.A).toBeDefined();
    expect(disk.read(resultOf("A"))).toBe("the full output");
    expect(disk.has(messagesOf("A"))).toBe(true);
  });

  it("a second delete within the window finishes the first one", async () => {
    await undo.deleteConversationWithUndo("A");
    await undo.deleteConversationWithUndo("B");
    expect(undo.useDeleteUndoStore.getState().pendingId).toBe("B");
    expect(state().conversationIndex.A).toBeUndefined();
    expect(state().conversationIndex.B).toBeDefined();
    undo.undoDelete();
    expect(state().conversationIndex.B).toBeDefined();
  });

  it("stops a running task of the conversation it sets aside", async () => {
    await state().loadConversation("A");
    const controller = state().getAbortController("A");
    state().setConversationStatus("A", "running");
    await undo.deleteConversationWithUndo("A");
    expect(controller.signal.aborted).toBe(true);
  });

  it("offers no undo for what cannot be exported", async () => {
    expect(await undo.deleteConversationWithUndo("nope")).toBe(false);
    expect(undo.useDeleteUndoStore.getState().pendingId).toBeNull();
  });

  it("commits the waiting delete when asked before quitting", async () => {
    await undo.deleteConversationWithUndo("A");
    await undo.commitPendingDelete();
    expect(state().conversationIndex.A).toBeUndefined();
  });
});

describe("status dots", () => {
  it.each([
    ["completed", 3_000],
    ["error", 10_000],
  ] as const)("a %s conversation returns to idle after %i ms", async (status, ms) => {
    const stop = dots.startStatusDotExpiry();
    await state().loadConversation("A");
    state().setConversationStatus("A", status);
    await vi.advanceTimersByTimeAsync(ms - 1);
    expect(state().conversations.A.status).toBe(status);
    await vi.advanceTimersByTimeAsync(1);
    expect(state().conversations.A.status).toBe("idle");
    stop();
  });

  it("leaves a conversation that ran again in the meantime alone", async () => {
    const stop = dots.startStatusDotExpiry();
    await state().loadConversation("A");
    state().setConversationStatus("A", "completed");
    await vi.advanceTimersByTimeAsync(2_000);
    state().setConversationStatus("A", "running");
    await vi.advanceTimersByTimeAsync(5_000);
    expect(state().conversations.A.status).toBe("running");
    stop();
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { appDataFor, installDisk, type Disk } from "./testing";

const CONVERSATIONS = `${appDataFor()}/conversations`;
const MINUTE = 60_000;
const entry = (id: string) => ({ id, title: id, createdAt: 1, updatedAt: 1, messageCount: 1, workspacePath: null });
const checkpoint = (conversationId: string, minutesAgo: number, status = "llm_calling", turnCount = 2) => ({
  conversationId,
  loopId: "L",
  turnCount,
  lastMessageId: "m1",
  status,
  timestamp: Date.now() - minutesAgo * MINUTE,
});

let disk: Disk;

beforeEach(() => {
  vi.resetModules();
  localStorage.clear();
  disk = installDisk();
});

afterEach(() => disk.uninstall());

describe("interrupted tasks", () => {
  it.each([
    ["tool_executing", 3, "⚠️ 上次对话在第 3 轮执行工具时中断。你可以继续发送消息恢复工作。"],
    ["llm_calling", 1, "⚠️ 上次对话在第 1 轮等待模型响应时中断。你可以继续发送消息恢复工作。"],
  ])("a checkpoint in %s at turn %i gives its note", async (status, turn, content) => {
    const { recoveryNote } = await import("./recovery");
    expect(recoveryNote(checkpoint("c", 0, status, turn), 1_700_000_000_000)).toEqual({
      id: `recovery-${(1_700_000_000_000).toString(36)}`,
      role: "assistant",
      content,
      timestamp: 1_700_000_000_000,
      isSystem: true,
    });
  });

  it("adds notes for recent checkpoints, stores them, and removes every checkpoint", async () => {
    disk.put(`${CONVERSATIONS}/index.json`, JSON.stringify({ version: 1, entries: { recent: entry("recent"), old: entry("old") } }));
    disk.put(`${CONVERSATIONS}/recent/messages.jsonl`, JSON.stringify({ id: "m1", role: "user", content: "go", timestamp: 1 }) + "\n");
    disk.put(`${CONVERSATIONS}/recent/checkpoint.json`, JSON.stringify(checkpoint("recent", 59, "tool_executing", 3)));
    disk.put(`${CONVERSATIONS}/old/checkpoint.json`, JSON.stringify(checkpoint("old", 61)));
    disk.put(`${CONVERSATIONS}/gone/checkpoint.json`, JSON.stringify(checkpoint("gone", 5)));

    const { recoverInterruptedTasks } = await import("./recovery");
    const { useChatStore } = await import("./chatStore");
    await recoverInterruptedTasks();

    const messages = useChatStore.getState().conversations.recent.messages;
    expect(messages.map((m) => m.id)).toEqual(["m1", expect.stringMatching(/^recovery-/)]);
    expect(messages[1]).toMatchObject({ isSystem: true, content: expect.stringContaining("第 3 轮执行工具时中断") });
    expect(messages[1].loopId).toBeUndefined();
    expect(useChatStore.getState().conversations.old).toBeUndefined();
    expect(disk.list().filter((p) => p.endsWith("checkpoint.json"))).toEqual([]);
    await vi.waitFor(() => expect(disk.read(`${CONVERSATIONS}/recent/messages.jsonl`)).toContain("recovery-"));
  });
});

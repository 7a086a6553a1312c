// At start-up: a checkpoint left by a run that never ended becomes a note in
// its conversation, telling the user the task was cut off and can go on.

import { chatStoreReady, useChatStore } from "./chatStore";
import type { ChatMessage } from "./records";
import { clearCheckpoint, findOrphanedCheckpoints, type TaskCheckpoint } from "./checkpoint";

/** The note for an interrupted run. */
export function recoveryNote(checkpoint: TaskCheckpoint, now = Date.now()): ChatMessage {
  const cause = checkpoint.status === "tool_executing" ? "执行工具时中断" : "等待模型响应时中断";
  return {
    id: `recovery-${now.toString(36)}`,
    role: "assistant",
    content: `⚠️ 上次对话在第 ${checkpoint.turnCount} 轮${cause}。你可以继续发送消息恢复工作。`,
    timestamp: now,
    isSystem: true,
  };
}

/**
 * Adds a note to each conversation whose run was interrupted within the last
 * hour, and removes the checkpoints. Any failure ends it quietly.
 */
export async function recoverInterruptedTasks(): Promise<void> {
  try {
    // The chat store's index must hold the entries of "index.json" first.
    await chatStoreReady;
    for (const checkpoint of await findOrphanedCheckpoints()) {
      const id = checkpoint.conversationId;
      if (!useChatStore.getState().conversationIndex[id]) {
        await clearCheckpoint(id);
        continue;
      }
      await useChatStore.getState().loadConversation(id);
      useChatStore.getState().addMessage(id, recoveryNote(checkpoint));
      await clearCheckpoint(id);
    }
  } catch {
    // a missed note is no loss of data
  }
}

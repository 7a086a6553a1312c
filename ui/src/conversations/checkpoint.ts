// One "checkpoint.json" per conversation while the agent runs a task in it.
// A checkpoint that outlives the program marks a task that was cut off; the
// next start turns it into a note in the conversation (see ./recovery).

import { joinPath } from "../base/pathUtils";
import { fs } from "../platform";
import { getConversationDir, getConversationsDir } from "./conversationStorage";

export interface TaskCheckpoint {
  conversationId: string;
  loopId: string;
  /** Turns started so far in the run, counting from 1. */
  turnCount: number;
  /** The conversation's last message when the turn started; "" when it had none. */
  lastMessageId: string;
  /** "llm_calling" at each turn's start; "tool_executing" while tools run. */
  status: string;
  timestamp: number;
}

/** Checkpoints older than this at start-up are stale and deleted without a note. */
export const ORPHAN_MAX_AGE_MS = 3_600_000;

const CHECKPOINT_FILE = "checkpoint.json";

async function checkpointPath(conversationId: string): Promise<string> {
  return joinPath(await getConversationDir(conversationId), CHECKPOINT_FILE);
}

/** Writes the conversation's checkpoint (a plain write; failures are ignored). */
export async function writeCheckpoint(checkpoint: TaskCheckpoint): Promise<void> {
  try {
    const dir = await getConversationDir(checkpoint.conversationId);
    if (!(await fs.exists(dir))) await fs.mkdir(dir, { recursive: true });
    await fs.writeTextFile(joinPath(dir, CHECKPOINT_FILE), JSON.stringify(checkpoint));
  } catch {
    // a missing checkpoint only means no note after a crash
  }
}

/** Deletes the conversation's checkpoint when there is one; failures are ignored. */
export async function clearCheckpoint(conversationId: string): Promise<void> {
  try {
    const file = await checkpointPath(conversationId);
    if (await fs.exists(file)) await fs.remove(file);
  } catch {
    // ignored
  }
}

function parseCheckpoint(text: string): TaskCheckpoint | null {
  const parsed: unknown = JSON.parse(text);
  if (typeof parsed !== "object" || parsed === null) return null;
  const record = parsed as Partial<TaskCheckpoint>;
  if (typeof record.conversationId !== "string" || typeof record.timestamp !== "number") return null;
  return record as TaskCheckpoint;
}

/**
 * The checkpoints left in the conversations folder that are at most an hour
 * old. Older ones and unreadable ones are deleted on the way.
 */
export async function findOrphanedCheckpoints(now = Date.now()): Promise<TaskCheckpoint[]> {
  const found: TaskCheckpoint[] = [];
  try {
    const root = await getConversationsDir();
    if (!(await fs.exists(root))) return found;
    for (const entry of await fs.readDir(root)) {
      if (!entry.isDirectory || !entry.name) continue;
      const file = joinPath(root, entry.name, CHECKPOINT_FILE);
      if (!(await fs.exists(file))) continue;
      let checkpoint: TaskCheckpoint | null = null;
      try {
        checkpoint = parseCheckpoint(await fs.readTextFile(file));
      } catch {
        checkpoint = null;
      }
      if (checkpoint && now - checkpoint.timestamp <= ORPHAN_MAX_AGE_MS) {
        found.push(checkpoint);
        continue;
      }
      await fs.remove(file).catch(() => undefined);
    }
  } catch {
    // a failed listing ends the search
  }
  return found;
}

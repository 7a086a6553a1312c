// The user-wide list of finished tasks, "~/.tarvolen/task-log.json": written
// by the agent's log_task_completion tool, searched by its recall tool.

import { ensureParentDir, joinPath } from "../base/pathUtils";
import { fs, path } from "../platform";

export type TaskCategory =
  | "translation"
  | "coding"
  | "research"
  | "writing"
  | "data-processing"
  | "file-management"
  | "communication"
  | "other";

export interface TaskLogEntry {
  id: string;
  summary: string;
  category: TaskCategory;
  toolsUsed: string[];
  skillUsed: string | null;
  agentUsed: string | null;
  success: boolean;
  timestamp: number;
}

export const TASK_LOG_LIMIT = 500;

async function taskLogPath(): Promise<string> {
  return joinPath(await path.homeDir(), ".tarvolen", "task-log.json");
}

/** The stored list, oldest first; an empty list when the file is missing or not JSON. */
export async function readTaskLog(): Promise<TaskLogEntry[]> {
  try {
    return JSON.parse(await fs.readTextFile(await taskLogPath())) as TaskLogEntry[];
  } catch {
    return [];
  }
}

/** Appends an entry and keeps the last 500. Failures reach the caller. */
export async function appendTaskLog(entry: TaskLogEntry): Promise<void> {
  const file = await taskLogPath();
  let list: unknown = [];
  if (await fs.exists(file)) {
    // A file that exists but cannot be read fails the append instead of
    // being replaced by a list of one entry.
    const text = await fs.readTextFile(file);
    try {
      list = JSON.parse(text);
    } catch {
      list = [];
    }
  }
  if (!Array.isArray(list)) throw new Error("task-log.json does not hold a list");
  const entries = [...(list as TaskLogEntry[]), entry].slice(-TASK_LOG_LIMIT);
  await ensureParentDir(file);
  await fs.writeTextFile(file, JSON.stringify(entries, null, 2));
}

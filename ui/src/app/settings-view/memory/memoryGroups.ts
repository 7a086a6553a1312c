// What the personal memory page lists and decides: the memories grouped by
// where they live (the global directory, then each recent workspace), which
// ones are stale, how a memory is named in a selection, and whether a
// description gives too much away for a private memory.

import { basename } from "../../../base/pathUtils";
import { isMemoryStale, scanMemoryFiles, type MemoryHeader, type MemoryType } from "../../../conversations/memory";

export interface MemoryGroup {
  /** The workspace whose memories these are; null for the global directory. */
  workspacePath: string | null;
  /** The workspace folder's name; empty for the global group (which has its own label). */
  label: string;
  /** Newest `updated` first. */
  memories: MemoryHeader[];
}

/** Where a memory lives and its file name: one memory across all groups. */
export const memoryKey = (workspacePath: string | null, fileName: string): string => `${workspacePath ?? ""}\n${fileName}`;

const newestFirst = (memories: MemoryHeader[]) => [...memories].sort((a, b) => b.updated - a.updated);

/**
 * The global memories, then those of each recent workspace; groups without
 * memories are left out. A workspace that cannot be scanned is skipped.
 */
export async function loadMemoryGroups(recentPaths: readonly string[]): Promise<MemoryGroup[]> {
  const groups: MemoryGroup[] = [{ workspacePath: null, label: "", memories: newestFirst(await scanMemoryFiles(null)) }];
  for (const workspacePath of new Set(recentPaths)) {
    try {
      groups.push({ workspacePath, label: basename(workspacePath), memories: newestFirst(await scanMemoryFiles(workspacePath)) });
    } catch {
      // One unreadable workspace must not hide the others.
    }
  }
  return groups.filter((group) => group.memories.length > 0);
}

export interface Selectable {
  key: string;
  header: MemoryHeader;
}

export function selectableMemories(groups: readonly MemoryGroup[]): Selectable[] {
  return groups.flatMap((group) => group.memories.map((header) => ({ key: memoryKey(group.workspacePath, header.filename), header })));
}

export type BulkPick = "auto-stale" | "stale" | "all";

/** The selection a bulk "Select" button makes; it replaces the one before. */
export function pickMemories(groups: readonly MemoryGroup[], pick: BulkPick, now = Date.now()): Set<string> {
  const wanted = (header: MemoryHeader) => {
    if (pick === "all") return true;
    const stale = isMemoryStale(header.updated, now);
    return pick === "stale" ? stale : stale && header.source === "auto_flush";
  };
  return new Set(selectableMemories(groups).filter(({ header }) => wanted(header)).map(({ key }) => key));
}

// Numbers and sentence punctuation are what values look like; a topic is short and bare.
const VALUE_LIKE = /[0-9０-９,，.。．]/;
const TOPIC_MAX_CHARS = 20;

/** Whether a text reads like it holds a value rather than naming a topic. */
export function looksSensitive(text: string): boolean {
  const trimmed = text.trim();
  return trimmed !== "" && (trimmed.length > TOPIC_MAX_CHARS || VALUE_LIKE.test(trimmed));
}

const TOPIC_BY_TYPE: Record<MemoryType, string> = {
  user: "用户偏好",
  feedback: "用户反馈",
  project: "项目信息",
  reference: "外部资源",
};

/** A description that names only the topic: the memory's name when that is safe, else its kind. */
export function suggestTopic(header: Pick<MemoryHeader, "name" | "type">): string {
  return looksSensitive(header.name) ? TOPIC_BY_TYPE[header.type] : header.name.trim();
}

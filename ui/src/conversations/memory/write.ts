// Changing memories: write, edit, delete, and keep "MEMORY.md" in step. Every
// change to a directory runs in that directory's chain, one after another, so
// a write's limit check, its file and its index line happen as one step.

import { dirname, joinPath } from "../../base/pathUtils";
import { fs } from "../../platform";
import { useSettingsStore } from "../../settings";
import { ContentSafetyError, evaluate, scanContent } from "../../base/contentGuard";
import { atomicWriteText } from "../atomicFs";
import {
  INDEX_LINE_LIMIT,
  MEMORY_INDEX_HEADING,
  frontMatterEnd,
  memoryIndexLine,
  oneLine,
  parsePrivateFlag,
  rebuildMemoryIndex,
  renderMemoryFile,
} from "./memoryFile";
import {
  MEMORY_INDEX_FILE,
  MEMORY_LIMIT,
  getMemoryDir,
  isMemoryFileName,
  isMemoryFilePath,
  memoryFileName,
  normalizeMemoryType,
  type MemorySource,
  type MemoryType,
} from "./paths";
import { _resetScanCache, invalidateScanCache, scanMemoryFiles } from "./scan";

export interface WriteMemoryInput {
  name: string;
  description: string;
  type: MemoryType;
  content: string;
  /** "agent_explicit" when absent. */
  source?: MemorySource;
  /** Null or absent: the global directory. */
  workspacePath?: string | null;
  /** Write (replace) this file instead of the name derived from type and name. */
  filename?: string;
  private?: boolean;
  /** Skip the content guard (migrations of the user's own older memories). */
  bypassScan?: boolean;
}

const chains = new Map<string, Promise<void>>();

/** Runs `change` after every earlier change of the same directory has ended. */
function inDirectory<T>(dir: string, change: () => Promise<T>): Promise<T> {
  const run = (chains.get(dir) ?? Promise.resolve()).then(change);
  const tail = run.then(
    () => undefined,
    () => undefined,
  );
  chains.set(dir, tail);
  void tail.then(() => {
    if (chains.get(dir) === tail) chains.delete(dir);
  });
  return run;
}

function checkFileName(name: string): void {
  if (!isMemoryFileName(name)) throw new Error(`invalid memory file name: ${JSON.stringify(name)}`);
}

/**
 * Throws `ContentSafetyError` when the guard is on and blocks the text as
 * memory, skipping the pattern ids the settings bypass.
 */
export function guardMemoryText(text: string): void {
  const { safety } = useSettingsStore.getState();
  if (!safety?.enableContentGuard) return;
  const scan = scanContent(text, { bypass: safety.bypass ?? [] });
  if (evaluate(scan, "memory") === "block") throw new ContentSafetyError(scan, "memory");
}

async function readIndex(dir: string): Promise<string> {
  return fs.readTextFile(joinPath(dir, MEMORY_INDEX_FILE));
}

async function writeIndex(dir: string, text: string): Promise<void> {
  await atomicWriteText(joinPath(dir, MEMORY_INDEX_FILE), text);
}

async function upsertIndexLine(
  dir: string,
  workspacePath: string | null | undefined,
  fileName: string,
  description: string,
  isPrivate: boolean,
): Promise<void> {
  // Only a missing index starts afresh: one that exists but cannot be read now
  // fails the write rather than being replaced by a list of one line.
  const text = (await fs.exists(joinPath(dir, MEMORY_INDEX_FILE))) ? await readIndex(dir) : `${MEMORY_INDEX_HEADING}\n`;
  const lines = text.split("\n");
  const marker = `[${fileName}]`;
  const line = memoryIndexLine(fileName, description, isPrivate);
  if (lines.some((l) => l.includes(marker))) {
    await writeIndex(dir, lines.map((l) => (l.includes(marker) ? line : l)).join("\n"));
    return;
  }
  // A list that ends with a line break keeps it: the new line goes before it.
  const last = lines.length - 1;
  if (last >= 1 && lines[last] === "" && lines[last - 1]!.startsWith("- [")) lines.splice(last, 0, line);
  else lines.push(line);
  if (lines.filter((l) => l.trim() !== "").length > INDEX_LINE_LIMIT) {
    await writeIndex(dir, rebuildMemoryIndex(await scanMemoryFiles(workspacePath)));
  } else {
    await writeIndex(dir, lines.join("\n"));
  }
}

async function removeIndexLine(dir: string, fileName: string): Promise<void> {
  try {
    const marker = `[${fileName}]`;
    const kept = (await readIndex(dir)).split("\n").filter((l) => !l.includes(marker));
    await writeIndex(dir, kept.join("\n"));
  } catch {
    // The index is rebuilt line by line on later writes.
  }
}

/** The header's lines (between the opening and closing "---"), as indexes into `lines`. */
function headerRange(lines: readonly string[]): number[] {
  const end = frontMatterEnd(lines);
  return end === -1 ? [] : Array.from({ length: end - 1 }, (_, i) => i + 1);
}

/** The first header line that begins with `key:`, optionally only one with a value after it. */
function findHeaderLine(lines: readonly string[], key: string, needsValue = false): number {
  const prefix = `${key}:`;
  for (const i of headerRange(lines)) {
    const line = lines[i]!;
    if (!line.startsWith(prefix)) continue;
    if (needsValue && line.slice(prefix.length).trim() === "") continue;
    return i;
  }
  return -1;
}

const headerValue = (lines: readonly string[], key: string): string | undefined => {
  const i = findHeaderLine(lines, key);
  return i === -1 ? undefined : lines[i]!.slice(key.length + 1).trim();
};

/**
 * Writes one memory and its index line; answers the file name. Without a
 * file name and with the directory full, the least recently updated memory
 * makes room first.
 */
export async function writeMemory(input: WriteMemoryInput): Promise<string> {
  if (!input.bypassScan) guardMemoryText(input.content);
  if (input.filename !== undefined) checkFileName(input.filename);
  const workspacePath = input.workspacePath ?? null;
  // The type names the file: only the four known types reach the disk.
  const type = normalizeMemoryType(input.type);
  const dir = await getMemoryDir(workspacePath);
  const fileName = input.filename ?? memoryFileName(type, input.name);
  const isPrivate = input.private === true;

  return inDirectory(dir, async () => {
    if (input.filename === undefined) {
      const headers = await scanMemoryFiles(workspacePath);
      // Rewriting a memory that is already there adds none, so it pushes none out.
      if (headers.length >= MEMORY_LIMIT && !headers.some((h) => h.filename === fileName)) {
        const oldest = headers[headers.length - 1]!;
        try {
          await fs.remove(oldest.filePath);
        } catch {
          // Still make room in the index; a stray file only costs a scan slot.
        }
        await removeIndexLine(dir, oldest.filename);
      }
    }
    await fs.mkdir(dir, { recursive: true });
    const now = Date.now();
    await atomicWriteText(
      joinPath(dir, fileName),
      renderMemoryFile({
        name: input.name,
        description: input.description,
        type,
        source: input.source ?? "agent_explicit",
        created: now,
        updated: now,
        accessCount: 0,
        private: isPrivate,
        content: input.content,
      }),
    );
    await upsertIndexLine(dir, workspacePath, fileName, input.description, isPrivate);
    invalidateScanCache(workspacePath);
    return fileName;
  });
}

export async function deleteMemory(fileName: string, workspacePath?: string | null): Promise<void> {
  checkFileName(fileName);
  const dir = await getMemoryDir(workspacePath);
  await inDirectory(dir, async () => {
    const filePath = joinPath(dir, fileName);
    if (await fs.exists(filePath)) await fs.remove(filePath);
    await removeIndexLine(dir, fileName);
    invalidateScanCache(workspacePath);
  });
}

/** Counts one more use and marks the memory as updated now. Never fails; the index stays as it is. */
export async function touchMemory(filePath: string): Promise<void> {
  try {
    if (!(await isMemoryFilePath(filePath))) return;
    await inDirectory(dirname(filePath), async () => {
      const lines = (await fs.readTextFile(filePath)).split("\n");
      const count = findHeaderLine(lines, "accessCount");
      if (count !== -1) {
        const current = Number(lines[count]!.slice("accessCount:".length).trim());
        lines[count] = `accessCount: ${(Number.isFinite(current) ? current : 0) + 1}`;
      }
      const updated = findHeaderLine(lines, "updated");
      if (updated !== -1) lines[updated] = `updated: ${Date.now()}`;
      await atomicWriteText(filePath, lines.join("\n"));
    });
    _resetScanCache();
  } catch {
    // Access counts are a hint; losing one costs nothing.
  }
}

export async function setMemoryDescription(
  fileName: string,
  description: string,
  workspacePath?: string | null,
): Promise<void> {
  checkFileName(fileName);
  const dir = await getMemoryDir(workspacePath);
  await inDirectory(dir, async () => {
    const filePath = joinPath(dir, fileName);
    let text: string;
    try {
      text = await fs.readTextFile(filePath);
    } catch {
      return;
    }
    const lines = text.split("\n");
    const at = findHeaderLine(lines, "description", true);
    if (at !== -1) lines[at] = `description: ${oneLine(description)}`;
    await atomicWriteText(filePath, lines.join("\n"));
    const isPrivate = parsePrivateFlag(headerValue(lines, "private"));
    await upsertIndexLine(dir, workspacePath, fileName, description, isPrivate);
    invalidateScanCache(workspacePath);
  });
}

export async function setMemoryPrivate(fileName: string, isPrivate: boolean, workspacePath?: string | null): Promise<void> {
  checkFileName(fileName);
  const dir = await getMemoryDir(workspacePath);
  await inDirectory(dir, async () => {
    const filePath = joinPath(dir, fileName);
    let text: string;
    try {
      text = await fs.readTextFile(filePath);
    } catch {
      return;
    }
    const lines = text.split("\n");
    const end = frontMatterEnd(lines);
    if (end === -1) return;
    const line = `private: ${isPrivate ? "true" : "false"}`;
    const at = findHeaderLine(lines, "private", true);
    if (at !== -1) lines[at] = line;
    else lines.splice(end, 0, line);
    await atomicWriteText(filePath, lines.join("\n"));
    const description = headerValue(lines, "description") || fileName;
    await upsertIndexLine(dir, workspacePath, fileName, description, isPrivate);
    invalidateScanCache(workspacePath);
  });
}

/** Deletes every memory of the directory and empties its index; answers how many files went. */
export async function clearAllMemories(workspacePath?: string | null): Promise<number> {
  const dir = await getMemoryDir(workspacePath);
  return inDirectory(dir, async () => {
    let removed = 0;
    for (const header of await scanMemoryFiles(workspacePath)) {
      try {
        await fs.remove(header.filePath);
        removed++;
      } catch {
        // Counted only when gone.
      }
    }
    try {
      await writeIndex(dir, `${MEMORY_INDEX_HEADING}\n`);
    } catch {
      // The next write starts the index afresh.
    }
    invalidateScanCache(workspacePath);
    return removed;
  });
}

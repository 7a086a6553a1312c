// The history of the agent's changes to a skill: one JSON line per change in
// the skill's ".history/index.jsonl", naming for each file the copy of what it
// held before (a backup beside it, or a tombstone for a removed file), so a
// change can be reverted.

import { joinPath, resolveDots } from "../../base/pathUtils";
import { atomicWriteText, restoreFromBackup } from "../../conversations/atomicFs";
import { errorText, fs } from "../../platform";

export const HISTORY_DIR = ".history";
export const HISTORY_INDEX = "index.jsonl";
export const TOMBSTONES_DIR = "tombstones";

export type HistoryOp = "patch" | "write_file" | "edit" | "remove_file" | "revert";
export type HistoryFileAction = "modified" | "created" | "removed";

export interface HistoryFile {
  relPath: string;
  snapshotPath: string | null;
  action: HistoryFileAction;
}

export interface SkillHistoryEntry {
  turnId: string;
  op: HistoryOp;
  files: HistoryFile[];
  summary?: string;
  revertedTurnId?: string;
  ts: number;
}

export interface RevertResult {
  ok: boolean;
  restored: number;
  failed: { relPath: string; reason: string }[];
}

/** The time in base 36 and six random base-36 characters: one per tool call. */
export function newTurnId(): string {
  return Date.now().toString(36) + Math.random().toString(36).slice(2, 8);
}

const indexPath = (skillDir: string) => joinPath(skillDir, HISTORY_DIR, HISTORY_INDEX);

/** Where a removed file's bytes are kept: ".history/tombstones/<ts>-<path with "/" as "__">". */
export function tombstonePath(skillDir: string, ts: number, relPath: string): string {
  return joinPath(skillDir, HISTORY_DIR, TOMBSTONES_DIR, `${ts}-${relPath.replace(/\//g, "__")}`);
}

async function readIndex(skillDir: string): Promise<string> {
  try {
    return await fs.readTextFile(indexPath(skillDir));
  } catch {
    return "";
  }
}

function parseEntry(line: string): SkillHistoryEntry | null {
  try {
    const value: unknown = JSON.parse(line);
    if (typeof value !== "object" || value === null) return null;
    const e = value as Record<string, unknown>;
    if (typeof e.turnId !== "string" || typeof e.ts !== "number" || !Array.isArray(e.files)) return null;
    return value as SkillHistoryEntry;
  } catch {
    return null;
  }
}

/** The skill's history, newest first; lines that are not entries are passed over.
 *  Two changes in one millisecond keep the order of their lines: the later line is newer. */
export async function readSkillHistory(skillDir: string): Promise<SkillHistoryEntry[]> {
  const text = await readIndex(skillDir);
  const entries = text
    .split("\n")
    .filter((line) => line.trim() !== "")
    .map(parseEntry)
    .filter((entry): entry is SkillHistoryEntry => entry !== null);
  return entries.reverse().sort((a, b) => b.ts - a.ts);
}

/** The entry as its line is written: keys in a fixed order, absent ones left out. */
function entryLine(entry: SkillHistoryEntry): string {
  const ordered =
    entry.op === "remove_file"
      ? { turnId: entry.turnId, ts: entry.ts, op: entry.op, files: entry.files }
      : {
          turnId: entry.turnId,
          op: entry.op,
          files: entry.files,
          ...(entry.summary !== undefined && { summary: entry.summary }),
          ...(entry.revertedTurnId !== undefined && { revertedTurnId: entry.revertedTurnId }),
          ts: entry.ts,
        };
  return JSON.stringify(ordered);
}

/** Adds an entry at the end of the index (the current time unless it brings one). */
export async function appendSkillHistory(skillDir: string, entry: Omit<SkillHistoryEntry, "ts"> & { ts?: number }): Promise<void> {
  await fs.mkdir(joinPath(skillDir, HISTORY_DIR), { recursive: true });
  const before = await readIndex(skillDir);
  const line = entryLine({ ...entry, ts: entry.ts ?? Date.now() });
  const separator = before === "" || before.endsWith("\n") ? "" : "\n";
  await atomicWriteText(indexPath(skillDir), `${before}${separator}${line}\n`);
}

/** A path named by a history file stays inside the skill's folder, whatever the file says. */
function insideSkill(skillDir: string, path: string): boolean {
  const root = resolveDots(skillDir);
  const resolved = resolveDots(path);
  return resolved.startsWith(`${root}/`);
}

const unsafeRelPath = (relPath: string) => relPath === "" || relPath.includes("..") || relPath.startsWith("/") || relPath.includes("\\");

/** Undoes one recorded change, file by file, and records the revert. */
export async function revertSkillTurn(skillDir: string, turnId: string): Promise<RevertResult> {
  const entry = (await readSkillHistory(skillDir)).find((candidate) => candidate.turnId === turnId);
  if (!entry) return { ok: false, restored: 0, failed: [{ relPath: "-", reason: "turn not found" }] };

  let restored = 0;
  const failed: RevertResult["failed"] = [];
  for (const file of entry.files) {
    const relPath = typeof file?.relPath === "string" ? file.relPath : "";
    try {
      if (unsafeRelPath(relPath)) throw new Error("unsafe path");
      const target = joinPath(skillDir, relPath);
      const snapshot = typeof file.snapshotPath === "string" ? file.snapshotPath : null;
      if (snapshot !== null && !insideSkill(skillDir, snapshot)) throw new Error("snapshot outside the skill folder");
      if (file.action === "modified") {
        if (snapshot === null) throw new Error("snapshot missing");
        if (!(await fs.exists(snapshot))) throw new Error("backup file no longer exists");
        await restoreFromBackup(target, snapshot);
      } else if (file.action === "created") {
        if (await fs.exists(target)) await fs.remove(target).catch(() => undefined);
      } else if (file.action === "removed") {
        if (snapshot === null) throw new Error("tombstone missing");
        if (!(await fs.exists(snapshot))) throw new Error("tombstone no longer exists");
        const slash = relPath.lastIndexOf("/");
        if (slash > 0) await fs.mkdir(joinPath(skillDir, relPath.slice(0, slash)), { recursive: true });
        await fs.writeFile(target, await fs.readFile(snapshot));
        await fs.remove(snapshot).catch(() => undefined);
      } else {
        throw new Error(`unknown action ${String(file.action)}`);
      }
      restored++;
    } catch (error) {
      failed.push({ relPath: relPath || "-", reason: errorText(error) });
    }
  }

  await appendSkillHistory(skillDir, {
    turnId: newTurnId(),
    op: "revert",
    files: entry.files.map((file) => ({ relPath: file.relPath, snapshotPath: null, action: file.action })),
    summary: `Reverted turn ${turnId}`,
    revertedTurnId: turnId,
  }).catch(() => undefined);

  return { ok: restored > 0 || failed.length === 0, restored, failed };
}

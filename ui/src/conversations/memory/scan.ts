// Reading memories: the headers of a directory (with a five-minute cache for
// recall at every run), one file whole, and the index text.

import { basename, joinPath } from "../../base/pathUtils";
import { fs } from "../../platform";
import { parseFrontMatter, frontMatterEnd, parsePrivateFlag } from "./memoryFile";
import {
  MEMORY_INDEX_FILE,
  MEMORY_LIMIT,
  getMemoryDir,
  isMemoryFilePath,
  normalizeMemorySource,
  normalizeMemoryType,
  type MemorySource,
  type MemoryType,
} from "./paths";

export interface MemoryHeader {
  filename: string;
  filePath: string;
  name: string;
  /** The name when the file gives none. */
  description: string;
  type: MemoryType;
  source: MemorySource;
  /** Milliseconds since the epoch. */
  created: number;
  updated: number;
  accessCount: number;
  private: boolean;
}

export interface MemoryFile {
  header: MemoryHeader;
  /** The body after the front matter, trimmed. */
  content: string;
}

/** A scan parses the header from this much of each file. */
const SCAN_HEAD_CHARS = 1024;
const CACHE_TTL_MS = 300_000;
const GLOBAL_CACHE_KEY = "__global__";

const timeField = (value: string | undefined): number | null => {
  const n = Number(value);
  return value !== undefined && value.trim() !== "" && Number.isFinite(n) && n !== 0 ? n : null;
};

function buildHeader(
  fields: Record<string, string>,
  filePath: string,
  created: number,
  updated: number,
): MemoryHeader {
  const accessCount = Number(fields.accessCount);
  return {
    filename: basename(filePath),
    filePath,
    name: fields.name!,
    description: fields.description || fields.name!,
    type: normalizeMemoryType(fields.type),
    source: normalizeMemorySource(fields.source),
    created,
    updated,
    accessCount: Number.isFinite(accessCount) ? accessCount : 0,
    private: parsePrivateFlag(fields.private),
  };
}

async function modifiedTime(filePath: string): Promise<number | null> {
  try {
    return (await fs.stat(filePath)).mtime ?? null;
  } catch {
    return null;
  }
}

async function scanOne(filePath: string): Promise<MemoryHeader | null> {
  let text: string;
  try {
    text = await fs.readTextFile(filePath);
  } catch {
    return null;
  }
  const fields = parseFrontMatter(text.slice(0, SCAN_HEAD_CHARS));
  if (!fields?.name) return null;
  let created = timeField(fields.created);
  let updated = timeField(fields.updated);
  if (created === null || updated === null) {
    const mtime = (await modifiedTime(filePath)) ?? Date.now();
    created ??= mtime;
    updated ??= mtime;
  }
  return buildHeader(fields, filePath, created, updated);
}

/** The headers of a directory's memories, newest `updated` first; empty when it cannot be listed. */
export async function scanMemoryFiles(workspacePath?: string | null): Promise<MemoryHeader[]> {
  const dir = await getMemoryDir(workspacePath);
  let entries;
  try {
    entries = await fs.readDir(dir);
  } catch {
    return [];
  }
  const names = entries
    .filter((e) => !e.isDirectory && e.name.endsWith(".md") && e.name !== MEMORY_INDEX_FILE)
    .slice(0, MEMORY_LIMIT)
    .map((e) => e.name);
  const headers = await Promise.all(names.map((name) => scanOne(joinPath(dir, name))));
  return headers.filter((h): h is MemoryHeader => h !== null).sort((a, b) => b.updated - a.updated);
}

const cache = new Map<string, { expires: number; headers: MemoryHeader[] }>();

const cacheKey = (workspacePath?: string | null) => workspacePath || GLOBAL_CACHE_KEY;

export async function scanMemoryFilesCached(workspacePath?: string | null): Promise<MemoryHeader[]> {
  const key = cacheKey(workspacePath);
  const hit = cache.get(key);
  if (hit && hit.expires > Date.now()) return hit.headers;
  const headers = await scanMemoryFiles(workspacePath);
  cache.set(key, { expires: Date.now() + CACHE_TTL_MS, headers });
  return headers;
}

export function invalidateScanCache(workspacePath?: string | null): void {
  cache.delete(cacheKey(workspacePath));
}

export function _resetScanCache(): void {
  cache.clear();
}

/** A memory file whole, or null when it is not a memory file, has no name or cannot be read. */
export async function readMemoryFile(filePath: string): Promise<MemoryFile | null> {
  try {
    if (!(await isMemoryFilePath(filePath))) return null;
    const text = await fs.readTextFile(filePath);
    const fields = parseFrontMatter(text);
    if (!fields?.name) return null;
    const lines = text.split("\n");
    const end = frontMatterEnd(lines);
    const content = end === -1 ? "" : lines.slice(end + 1).join("\n").trim();
    const now = Date.now();
    const header = buildHeader(fields, filePath, timeField(fields.created) ?? now, timeField(fields.updated) ?? now);
    return { header, content };
  } catch {
    return null;
  }
}

/** The text of the directory's "MEMORY.md"; empty when it cannot be read. */
export async function loadMemoryIndex(workspacePath?: string | null): Promise<string> {
  try {
    return await fs.readTextFile(joinPath(await getMemoryDir(workspacePath), MEMORY_INDEX_FILE));
  } catch {
    return "";
  }
}

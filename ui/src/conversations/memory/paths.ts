// Where memories live and how their files are named. The global directory is
// "~/.tarvolen/memory"; each workspace has "~/.tarvolen/projects/<key>/memory".

import { joinPath, toForwardSlashes } from "../../base/pathUtils";
import { path } from "../../platform";

export type MemoryType = "user" | "feedback" | "project" | "reference";
export type MemorySource = "agent_explicit" | "auto_flush" | "user_manual";

export const MEMORY_TYPES: readonly MemoryType[] = ["user", "feedback", "project", "reference"];
export const MEMORY_SOURCES: readonly MemorySource[] = ["agent_explicit", "auto_flush", "user_manual"];

export const MEMORY_INDEX_FILE = "MEMORY.md";
/** Memories per directory. */
export const MEMORY_LIMIT = 200;

const PROJECT_KEY_LIMIT = 200;
const SLUG_LIMIT = 60;

/** Any other value reads as "project". */
export function normalizeMemoryType(value: unknown): MemoryType {
  return MEMORY_TYPES.includes(value as MemoryType) ? (value as MemoryType) : "project";
}

/** Any other value reads as "user_manual". */
export function normalizeMemorySource(value: unknown): MemorySource {
  return MEMORY_SOURCES.includes(value as MemorySource) ? (value as MemorySource) : "user_manual";
}

/** djb2 over UTF-16 units, kept as a signed 32-bit integer. */
function djb2(text: string): number {
  let hash = 5381;
  for (let i = 0; i < text.length; i++) hash = (Math.imul(hash, 33) + text.charCodeAt(i)) | 0;
  return hash;
}

/** "/Users/me/Projects/demo" gives "-Users-me-Projects-demo"; long paths are cut and get a hash. */
export function projectKeyForPath(workspacePath: string): string {
  const forward = toForwardSlashes(workspacePath);
  const key = forward.replace(/[^A-Za-z0-9]/g, "-");
  if (key.length <= PROJECT_KEY_LIMIT) return key;
  return `${key.slice(0, PROJECT_KEY_LIMIT)}-${Math.abs(djb2(forward)).toString(36)}`;
}

function randomId(): string {
  return Date.now().toString(36) + Math.random().toString(36).slice(2, 8);
}

/** type + "_" + a slug of the name + ".md"; the same type and name always give the same file. */
export function memoryFileName(type: string, name: string): string {
  const slug = name
    .toLowerCase()
    .replace(/[^a-z0-9\u4e00-\u9fff]+/g, "_")
    .replace(/^_/, "")
    .replace(/_$/, "")
    .slice(0, SLUG_LIMIT);
  return `${type}_${slug || randomId()}.md`;
}

/**
 * Whether a name may be a memory file: a bare ".md" name other than the
 * index. Names reach us from the model, so one that could climb out of the
 * directory or name the index is refused.
 */
export function isMemoryFileName(name: unknown): name is string {
  return (
    typeof name === "string" &&
    name.length > 3 &&
    name.endsWith(".md") &&
    name !== MEMORY_INDEX_FILE &&
    !/[/\\\0]/.test(name) &&
    !name.includes("..")
  );
}

export async function getMemoryDir(workspacePath?: string | null): Promise<string> {
  const home = await path.homeDir();
  if (!workspacePath) return joinPath(home, ".tarvolen", "memory");
  return joinPath(home, ".tarvolen", "projects", projectKeyForPath(workspacePath), "memory");
}

/**
 * Whether a full path names a memory file directly inside the global memory
 * directory or a project's memory directory.
 */
export async function isMemoryFilePath(filePath: string): Promise<boolean> {
  const home = toForwardSlashes(await path.homeDir()).replace(/\/+$/, "");
  const forward = toForwardSlashes(filePath);
  const base = `${home}/.tarvolen/`;
  if (!forward.startsWith(base)) return false;
  const parts = forward.slice(base.length).split("/");
  const name = parts[parts.length - 1];
  if (!isMemoryFileName(name)) return false;
  if (parts.length === 2) return parts[0] === "memory";
  return parts.length === 4 && parts[0] === "projects" && /^[A-Za-z0-9-]+$/.test(parts[1]!) && parts[2] === "memory";
}

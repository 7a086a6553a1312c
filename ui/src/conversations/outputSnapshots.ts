// Copies of the files a conversation produced or received, kept in its
// output folder so that a deliverable still opens after the user moved or
// deleted the original:
//   outputs/manifest.json                 source path -> entry, in the order first seen
//   outputs/files/<pathHash>/<file name>  the copies
// Snapshots of one conversation run one after another (its chain), so two
// manifest updates never overwrite each other. Failures never reach the
// caller: they are logged, and a file that was found but not copied is still
// recorded (as skipped) so the views can say why it is gone.

import { fs, path as platformPath, base64DecodedLength, base64ToBytes } from "../platform";
import { basename, isAbsolutePath, joinPath, resolveDots, toForwardSlashes } from "../base/pathUtils";
import { createLogger } from "../base/logger";
import { extractOperatedFiles } from "../base/operatedFiles";
import type { ToolCallLike } from "../base/commandText";
import { getConversationDir } from "./conversationStorage";

const log = createLogger("outputSnapshots");

/** A source file larger than this is recorded as "oversized" and not copied. */
export const SNAPSHOT_SIZE_LIMIT = 5 * 1024 * 1024 * 1024;
/** Shared attachments are taken in up to the sizes a share bundle may embed. */
export const SHARED_FILE_LIMIT = 5 * 1024 * 1024;
export const SHARED_TOTAL_LIMIT = 50 * 1024 * 1024;

const MANIFEST = "manifest.json";
const FILES = "files";

export interface SnapshotEntry {
  originalPath: string;
  basename: string;
  /** "files/<pathHash>/<name>" below the output folder; "" when no copy was made. */
  snapshotRelPath: string;
  size: number;
  originalMtime: number;
  snapshottedAt: number;
  source: string;
  refId: string;
  refKind: string;
  skipReason?: "oversized" | "copy-failed";
}

export interface SnapshotManifest {
  version: 1;
  entries: Record<string, SnapshotEntry>;
}

export interface SnapshotRef {
  source: string;
  refId: string;
  refKind: string;
}

export type FileSourceResolution =
  | { status: "available"; path: string; isFromSnapshot: boolean }
  | { status: "skipped"; entry: SnapshotEntry }
  | { status: "missing"; basename: string; originalPath: string };

/** One attachment of a share bundle as the importer reads it. */
export interface SharedAttachmentLike {
  basename?: unknown;
  originalPath?: unknown;
  source?: unknown;
  sizeBytes?: unknown;
  data?: unknown;
}

// ---------------------------------------------------------------------------
// Paths

/**
 * djb2 over the UTF-16 units (kept as a signed 32-bit integer), its absolute
 * value in base 36 followed by the length in base 36; at most 16 characters,
 * padded with "0" to 8. Folder names of snapshots depend on it.
 */
export function pathHash(path: string): string {
  let hash = 5381;
  for (let i = 0; i < path.length; i++) hash = (Math.imul(hash, 33) + path.charCodeAt(i)) | 0;
  return (Math.abs(hash).toString(36) + path.length.toString(36)).slice(0, 16).padEnd(8, "0");
}

/** Forward slashes, no trailing "/". */
function normalize(path: string): string {
  const forward = toForwardSlashes(path);
  const trimmed = forward.replace(/\/+$/, "");
  return trimmed === "" && forward.startsWith("/") ? "/" : trimmed;
}

let homeDirPromise: Promise<string> | null = null;

async function homeDir(): Promise<string | null> {
  homeDirPromise ??= platformPath.homeDir();
  try {
    return await homeDirPromise;
  } catch {
    homeDirPromise = null;
    return null;
  }
}

/** "~" and "~/rest" in the home folder; unchanged when the home folder is unknown. */
async function expandHome(path: string): Promise<string> {
  if (path !== "~" && !path.startsWith("~/") && !path.startsWith("~\\")) return path;
  const home = await homeDir();
  if (home === null) return path;
  return path === "~" ? home : joinPath(home, path.slice(2));
}

/** The last path segment when it names a file here: not empty, ".", "..", nor holding NUL. */
function safeName(raw: string): string | null {
  const name = basename(raw);
  if (name === "" || name === "." || name === ".." || name.includes("/") || name.includes("\0")) return null;
  return name;
}

async function outputDirOf(conversationId: string): Promise<string> {
  return joinPath(await getConversationDir(conversationId), "outputs");
}

/**
 * A path relative to the output folder, resolved; null when it is empty or
 * leaves the folder. Manifests and bundles come from disk and from other
 * people, so no relative path of theirs is taken as it stands.
 */
function insideOutputs(outputDir: string, relative: string): string | null {
  if (!relative || isAbsolutePath(relative) || relative.includes("\0")) return null;
  const full = resolveDots(joinPath(outputDir, toForwardSlashes(relative)));
  return full.startsWith(`${resolveDots(outputDir)}/`) ? full : null;
}

const errorOf = (reason: unknown) => (reason instanceof Error ? reason.message : String(reason));

async function existsQuietly(path: string): Promise<boolean> {
  try {
    return await fs.exists(path);
  } catch {
    return false;
  }
}

// ---------------------------------------------------------------------------
// Manifest and chain, per conversation

const manifests = new Map<string, SnapshotManifest>();
const chains = new Map<string, Promise<unknown>>();

const emptyManifest = (): SnapshotManifest => ({ version: 1, entries: {} });

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

async function loadManifest(conversationId: string): Promise<SnapshotManifest> {
  const cached = manifests.get(conversationId);
  if (cached) return cached;
  let manifest = emptyManifest();
  try {
    const file = joinPath(await outputDirOf(conversationId), MANIFEST);
    if (await fs.exists(file)) {
      const parsed: unknown = JSON.parse(await fs.readTextFile(file));
      if (isObject(parsed) && parsed.version === 1 && isObject(parsed.entries)) {
        manifest = { version: 1, entries: parsed.entries as Record<string, SnapshotEntry> };
      }
    }
  } catch (error) {
    log.warn("manifest load failed, falling back to empty", { convId: conversationId, err: errorOf(error) });
  }
  manifests.set(conversationId, manifest);
  return manifest;
}

/**
 * Writes the manifest beside itself and renames it into place, so a crash
 * leaves the old manifest or the new one. Only where the rename cannot
 * replace a file is the old one removed first.
 */
async function saveManifest(conversationId: string, manifest: SnapshotManifest): Promise<void> {
  manifests.set(conversationId, manifest);
  try {
    const dir = await outputDirOf(conversationId);
    // A skipped first file made no folder of its own.
    await fs.mkdir(dir, { recursive: true });
    const file = joinPath(dir, MANIFEST);
    const temp = `${file}.tmp`;
    await fs.writeTextFile(temp, JSON.stringify(manifest, null, 2));
    try {
      await fs.rename(temp, file);
    } catch {
      await fs.remove(file).catch(() => undefined);
      await fs.rename(temp, file);
    }
  } catch (error) {
    log.warn("manifest save failed", { convId: conversationId, err: errorOf(error) });
  }
}

/** Runs `operation` after every earlier snapshot operation of the conversation, whatever became of them. */
function inChain<T>(conversationId: string, operation: () => Promise<T>): Promise<T> {
  const previous = chains.get(conversationId) ?? Promise.resolve();
  const run = previous.then(operation, operation);
  const tail = run.catch(() => undefined);
  chains.set(conversationId, tail);
  void tail.then(() => {
    if (chains.get(conversationId) === tail) chains.delete(conversationId);
  });
  return run;
}

async function record(conversationId: string, entry: SnapshotEntry): Promise<SnapshotEntry> {
  const manifest = await loadManifest(conversationId);
  const next: SnapshotManifest = { version: 1, entries: { ...manifest.entries, [entry.originalPath]: entry } };
  await saveManifest(conversationId, next);
  return entry;
}

/** The entry in its stored key order. */
function makeEntry(
  originalPath: string,
  name: string,
  snapshotRelPath: string,
  size: number,
  originalMtime: number,
  ref: SnapshotRef,
  skipReason?: SnapshotEntry["skipReason"],
): SnapshotEntry {
  const entry: SnapshotEntry = {
    originalPath,
    basename: name,
    snapshotRelPath,
    size,
    originalMtime,
    snapshottedAt: Date.now(),
    source: ref.source,
    refId: ref.refId,
    refKind: ref.refKind,
  };
  if (skipReason) entry.skipReason = skipReason;
  return entry;
}

// ---------------------------------------------------------------------------
// Taking snapshots

/** Copies one file into the conversation's outputs and records it; null when nothing was recorded. */
export async function snapshotFile(conversationId: string, rawPath: string, ref: SnapshotRef): Promise<SnapshotEntry | null> {
  if (!rawPath) return null;
  // Joins the chain at once, so a clean-up called right after waits for this snapshot.
  return inChain(conversationId, async () => {
    const path = normalize(await expandHome(rawPath));
    if (!isAbsolutePath(path)) {
      log.warn("[snapshot] rejected non-absolute path", { rawPath, normalized: path });
      return null;
    }
    const outputDir = await outputDirOf(conversationId);
    // No snapshots of snapshots.
    if (resolveDots(path).startsWith(`${resolveDots(outputDir)}/`)) return null;

    let info;
    try {
      info = await fs.stat(path);
    } catch (error) {
      log.warn("[snapshot] stat failed (capability or missing file?)", { path, err: errorOf(error) });
      return null;
    }
    const name = safeName(path);
    if (!info.isFile || name === null) return null;
    const mtime = info.mtime ?? 0;

    if (info.size > SNAPSHOT_SIZE_LIMIT) {
      log.info("snapshot skipped: oversized", { convId: conversationId, path, size: info.size });
      return record(conversationId, makeEntry(path, name, "", info.size, mtime, ref, "oversized"));
    }

    const hash = pathHash(path);
    const relPath = `${FILES}/${hash}/${name}`;
    try {
      await fs.mkdir(joinPath(outputDir, FILES, hash), { recursive: true });
      await fs.copyFile(path, joinPath(outputDir, relPath));
    } catch (error) {
      log.warn("snapshot copy failed", { convId: conversationId, src: path, err: errorOf(error) });
      return record(conversationId, makeEntry(path, name, "", info.size, mtime, ref, "copy-failed"));
    }
    return record(conversationId, makeEntry(path, name, relPath, info.size, mtime, ref));
  });
}

/** Snapshots every file that one successful tool call created or wrote. */
export async function snapshotToolOutputs(
  conversationId: string,
  call: ToolCallLike & { id: string },
  workspacePath: string | null,
): Promise<void> {
  const files = extractOperatedFiles([call], { mode: "deliverables", includeReads: false });
  for (const file of files) {
    if (file.operation !== "create" && file.operation !== "write") continue;
    const relative = !isAbsolutePath(file.path) && file.path !== "~" && !file.path.startsWith("~/");
    const path = relative && workspacePath ? joinPath(workspacePath, file.path) : file.path;
    await snapshotFile(conversationId, path, { source: "tool-output", refId: call.id, refKind: call.name });
  }
}

export async function snapshotUserUpload(conversationId: string, path: string, messageId: string, kind: "image"): Promise<void> {
  await snapshotFile(conversationId, path, { source: "user-upload", refId: messageId, refKind: kind });
}

export async function snapshotCodeBlockSave(conversationId: string, path: string, language?: string): Promise<void> {
  await snapshotFile(conversationId, path, { source: "code-save", refId: "", refKind: language || "text" });
}

// ---------------------------------------------------------------------------
// Finding files again

/** The snapshot copy of an entry when it is there. */
async function snapshotCopyOf(outputDir: string, entry: SnapshotEntry): Promise<string | null> {
  const full = insideOutputs(outputDir, entry.snapshotRelPath);
  return full && (await existsQuietly(full)) ? full : null;
}

/**
 * Where a file the conversation names can be opened now: the file itself,
 * else its copy. An imported conversation names the paths of the machine it
 * came from, so there its own copy comes first and a file at the same path
 * here is only taken when there is no copy.
 */
export async function resolveFileSource(
  conversationId: string | null | undefined,
  path: string,
  workspacePath?: string | null,
  options: { imported?: boolean } = {},
): Promise<FileSourceResolution> {
  const expanded = await expandHome(path);
  const name = safeName(expanded);
  if (options.imported && conversationId) {
    try {
      const manifest = await loadManifest(conversationId);
      const key = normalize(expanded);
      const entry = Object.hasOwn(manifest.entries, key) ? manifest.entries[key] : undefined;
      const copy = entry ? await snapshotCopyOf(await outputDirOf(conversationId), entry) : null;
      if (copy) return { status: "available", path: copy, isFromSnapshot: true };
    } catch {
      // looked up below as for any conversation
    }
  }
  if (isAbsolutePath(expanded)) {
    if (await existsQuietly(expanded)) return { status: "available", path: expanded, isFromSnapshot: false };
  } else if (name && workspacePath) {
    const inWorkspace = joinPath(workspacePath, name);
    if (await existsQuietly(inWorkspace)) return { status: "available", path: inWorkspace, isFromSnapshot: false };
  }

  if (conversationId) {
    try {
      const outputDir = await outputDirOf(conversationId);
      if (name) {
        const inOutputs = joinPath(outputDir, name);
        if (await existsQuietly(inOutputs)) return { status: "available", path: inOutputs, isFromSnapshot: false };
      }
      const manifest = await loadManifest(conversationId);
      const key = normalize(expanded);
      const entry = Object.hasOwn(manifest.entries, key) ? manifest.entries[key] : undefined;
      if (entry) {
        const copy = await snapshotCopyOf(outputDir, entry);
        return copy ? { status: "available", path: copy, isFromSnapshot: true } : { status: "skipped", entry };
      }
      if (name) {
        for (const other of Object.values(manifest.entries)) {
          if (other.basename !== name) continue;
          const copy = await snapshotCopyOf(outputDir, other);
          if (copy) return { status: "available", path: copy, isFromSnapshot: true };
        }
      }
    } catch {
      // treated as not found
    }
  }
  return { status: "missing", basename: basename(path), originalPath: path };
}

/** Every entry of the conversation's manifest, in manifest order. */
export async function listSnapshots(conversationId: string): Promise<SnapshotEntry[]> {
  return Object.values((await loadManifest(conversationId)).entries);
}

/** A file below the output folder as Base64; null for a path outside it, a missing file or any failure. */
export async function readSnapshotBase64(conversationId: string, relativePath: string): Promise<string | null> {
  if (!relativePath) return null;
  try {
    const full = insideOutputs(await outputDirOf(conversationId), relativePath);
    if (!full) return null;
    return await fs.readFileBase64(full);
  } catch {
    return null;
  }
}

/** The bytes of a file below the output folder; null for a path outside it, a missing file or any failure. */
export async function readSnapshotBytes(conversationId: string, relativePath: string): Promise<Uint8Array | null> {
  const data = await readSnapshotBase64(conversationId, relativePath);
  return data === null ? null : base64ToBytes(data);
}

// ---------------------------------------------------------------------------
// Clean-up and shared attachments

/** Forgets the conversation's manifest and removes its output folder; failures are ignored. */
export async function cleanupConversationOutputs(conversationId: string): Promise<void> {
  // A snapshot still running would bring the folder back after it was removed.
  await chains.get(conversationId);
  manifests.delete(conversationId);
  chains.delete(conversationId);
  try {
    const dir = await outputDirOf(conversationId);
    if (await fs.exists(dir)) await fs.remove(dir, { recursive: true });
  } catch {
    // ignored: the conversation is going anyway
  }
}

/**
 * Writes the embedded files of an imported share bundle into the
 * conversation's outputs as snapshots. A bundle comes from someone else:
 * each file gets a plain name of its own, lands in its hashed folder below
 * the output folder, and the limits a bundle may embed hold here as well.
 */
export async function installSharedAttachments(
  conversationId: string,
  attachments: Record<string, unknown>,
): Promise<{ installed: number; skipped: number }> {
  return inChain(conversationId, async () => {
    let installed = 0;
    let skipped = 0;
    let total = 0;
    const outputDir = await outputDirOf(conversationId);
    // Keys come from someone else's file: a Map takes any text as a key, "__proto__" too.
    const entries = new Map(Object.entries((await loadManifest(conversationId)).entries));
    for (const [key, value] of Object.entries(attachments)) {
      const attachment: SharedAttachmentLike = isObject(value) ? value : {};
      const data = attachment.data;
      if (typeof data !== "string" || data === "") {
        skipped++;
        continue;
      }
      const label = typeof attachment.basename === "string" ? attachment.basename : key;
      try {
        const name = safeName(label.replace(/\0/g, "")) ?? "attachment";
        const size = base64DecodedLength(data);
        if (size > SHARED_FILE_LIMIT) throw new Error(`larger than ${SHARED_FILE_LIMIT} bytes`);
        if (total + size > SHARED_TOTAL_LIMIT) throw new Error(`over the ${SHARED_TOTAL_LIMIT} bytes of a bundle`);
        const rawOrigin = typeof attachment.originalPath === "string" && attachment.originalPath ? attachment.originalPath : key;
        const originalPath = normalize(await expandHome(rawOrigin.replace(/\0/g, "")));
        const bytes = base64ToBytes(data);
        const hash = pathHash(originalPath);
        await fs.mkdir(joinPath(outputDir, FILES, hash), { recursive: true });
        await fs.writeFile(joinPath(outputDir, FILES, hash, name), bytes);
        total += bytes.length;
        const source = typeof attachment.source === "string" && attachment.source ? attachment.source : "tool-output";
        entries.set(originalPath, makeEntry(originalPath, name, `${FILES}/${hash}/${name}`, bytes.length, 0, {
          source,
          refId: "shared-import",
          refKind: "shared",
        }));
        installed++;
      } catch (error) {
        log.warn("installSharedAttachments: entry failed", { basename: label, err: errorOf(error) });
        skipped++;
      }
    }
    if (installed > 0) await saveManifest(conversationId, { version: 1, entries: Object.fromEntries(entries) });
    return { installed, skipped };
  });
}

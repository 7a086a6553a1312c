// Installing a skill from an npm-compatible package registry: the package's
// metadata names its latest version and tarball; the tarball is downloaded
// (and checked against the integrity the metadata gives), unpacked in memory,
// and the folder of its shallowest SKILL.md becomes the skill.

import { strFromU8 } from "fflate";
import { backendFetch } from "../../base/backendFetch";
import { joinPath } from "../../base/pathUtils";
import { errorText, fs, path } from "../../platform";
import { readSkillName } from "../skillNames";
import { OutputCapExceeded, unpackTarball, type TarEntry, type TarballReply } from "./archives";
import { MAX_ARCHIVE_BYTES, MAX_FILE_BYTES, isUnsafeEntryPath } from "./skillPackage";

/** Used when neither the dialog nor the settings name a registry. */
export const DEFAULT_SKILL_REGISTRY = "https://registry.npmjs.org";

export type NpmInstallErrorCode =
  | "NETWORK_ERROR"
  | "PACKAGE_NOT_FOUND"
  | "TARBALL_TOO_LARGE"
  | "INTEGRITY_MISMATCH"
  | "EXTRACT_FAILED"
  | "NO_SKILL_MD"
  | "NO_NAME"
  | "ALREADY_EXISTS"
  | "PATH_TRAVERSAL"
  | "FILE_TOO_LARGE";

export class NpmInstallError extends Error {
  constructor(
    readonly code: NpmInstallErrorCode,
    message: string,
  ) {
    super(message);
    this.name = "NpmInstallError";
  }
}

export type InstallStage = "fetching_metadata" | "downloading" | "extracting" | "installing" | "done";

export interface InstallOptions {
  overwrite?: boolean;
  onProgress?: (stage: InstallStage, detail?: string) => void;
}

export interface InstallResult {
  packageName: string;
  version: string;
  skillName: string;
  files: string[];
  targetDir: string;
}

const MB = MAX_ARCHIVE_BYTES / (1024 * 1024);

/** "@scope/name" keeps its "@" and sends the rest encoded ("@scope%2Fname"); any other name is encoded whole. */
export function metadataUrl(base: string, packageName: string): string {
  const name = packageName.startsWith("@") ? `@${encodeURIComponent(packageName.slice(1))}` : encodeURIComponent(packageName);
  return `${base.replace(/\/+$/, "")}/${name}`;
}

const member = (value: unknown, key: string): unknown =>
  typeof value === "object" && value !== null && Object.hasOwn(value, key) ? (value as Record<string, unknown>)[key] : undefined;

/** Reads a response body, refusing it once it passes `cap` bytes. */
async function readCapped(response: Response, cap: number): Promise<Uint8Array> {
  const declared = Number(response.headers.get("content-length"));
  if (Number.isFinite(declared) && declared > cap) {
    await response.body?.cancel().catch(() => undefined);
    throw new OutputCapExceeded(cap);
  }
  if (!response.body) return new Uint8Array(await response.arrayBuffer());
  const reader = response.body.getReader();
  const parts: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.length;
    if (total > cap) {
      await reader.cancel().catch(() => undefined);
      throw new OutputCapExceeded(cap);
    }
    parts.push(value);
  }
  const out = new Uint8Array(total);
  let offset = 0;
  for (const part of parts) {
    out.set(part, offset);
    offset += part.length;
  }
  return out;
}

const SRI_ALGORITHMS: Record<string, string> = { sha512: "SHA-512", sha384: "SHA-384", sha256: "SHA-256" };

/**
 * Whether the bytes match a Subresource Integrity text ("sha512-BASE64", several
 * separated by blanks). Only the strongest algorithm given counts; a text with
 * no SHA-2 hash at all cannot be checked and passes.
 */
export async function matchesIntegrity(bytes: Uint8Array, integrity: string): Promise<boolean> {
  const hashes = integrity
    .trim()
    .split(/\s+/)
    .map((item) => /^(sha512|sha384|sha256)-([A-Za-z0-9+/=]+)/.exec(item))
    .filter((m): m is RegExpExecArray => m !== null);
  if (hashes.length === 0) return true;
  const order = ["sha512", "sha384", "sha256"];
  const strongest = order.find((algorithm) => hashes.some((m) => m[1] === algorithm))!;
  const digest = new Uint8Array(await crypto.subtle.digest(SRI_ALGORITHMS[strongest], bytes as Uint8Array<ArrayBuffer>));
  let binary = "";
  for (const byte of digest) binary += String.fromCharCode(byte);
  const actual = btoa(binary);
  return hashes.some((m) => m[1] === strongest && m[2] === actual);
}

/** The SKILL.md entries with the folder each stands in, shallowest first (ties keep archive order). */
function skillFiles(entries: TarEntry[]): { entry: TarEntry; prefix: string }[] {
  const depth = (prefix: string) => (prefix === "" ? 0 : prefix.split("/").filter(Boolean).length);
  return entries
    .filter((entry) => entry.path.endsWith("SKILL.md"))
    .map((entry) => ({ entry, prefix: entry.path.slice(0, entry.path.length - "SKILL.md".length) }))
    .map((item, index) => ({ ...item, index }))
    .sort((a, b) => depth(a.prefix) - depth(b.prefix) || a.index - b.index);
}

/**
 * Resolves once the page has drawn a frame after now, so that a state just set is on the
 * screen; after at most 100 ms when it draws none (a hidden window draws no frames).
 */
function afterNextPaint(): Promise<void> {
  if (typeof requestAnimationFrame !== "function") return new Promise((resolve) => setTimeout(resolve, 20));
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, 100);
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        clearTimeout(timer);
        resolve();
      }),
    );
  });
}

/** Unpacking here holds the page's thread: the stage just set is drawn first. */
async function unpackHere(packed: Uint8Array): Promise<TarballReply> {
  await afterNextPaint();
  return unpackTarball(packed, MAX_ARCHIVE_BYTES);
}

/**
 * The worker that unpacks, kept between installs once started: the window keeps drawing
 * (and nothing waits for a frame) while a package inflates, and a later install finds it
 * loaded and its code already compiled. Each request carries a number its reply repeats.
 */
let unpacker: { worker: Worker; waiting: Map<number, (reply: TarballReply | null) => void> } | null = null;
let lastRequest = 0;

/** Starts the worker unless it runs already; nothing where there are no workers. */
function startUnpacker(): typeof unpacker {
  if (unpacker || typeof Worker === "undefined") return unpacker;
  let worker: Worker;
  try {
    worker = new Worker(new URL("./tarball.worker.ts", import.meta.url), { type: "module", name: "tarball" });
  } catch {
    return null;
  }
  const started = { worker, waiting: new Map<number, (reply: TarballReply | null) => void>() };
  worker.onmessage = (event: MessageEvent<{ id: number; reply: TarballReply }>) => {
    const answer = started.waiting.get(event.data.id);
    started.waiting.delete(event.data.id);
    answer?.(event.data.reply);
  };
  // A worker that fails (while loading or at work) is ended; what it was asked goes to the page.
  worker.onerror = (event) => {
    event.preventDefault();
    worker.terminate();
    if (unpacker === started) unpacker = null;
    for (const answer of started.waiting.values()) answer(null);
    started.waiting.clear();
  };
  unpacker = started;
  return started;
}

/** The regular files of the downloaded tarball, or why there are none: in the worker when there is one, else here. */
async function unpack(packed: Uint8Array): Promise<TarballReply> {
  const away = startUnpacker();
  if (!away) return unpackHere(packed);
  const id = ++lastRequest;
  const reply = await new Promise<TarballReply | null>((resolve) => {
    away.waiting.set(id, resolve);
    // The worker gets a copy of its own: the page's bytes stay whole for the fallback.
    const copy = packed.slice();
    away.worker.postMessage({ id, packed: copy, cap: MAX_ARCHIVE_BYTES }, [copy.buffer]);
  });
  return reply ?? unpackHere(packed);
}

/** How many file writes are on their way across the bridge at once. */
const WRITES_IN_FLIGHT = 64;

/**
 * Writes the files below `targetDir`: each folder is made once (only the
 * deepest of a chain, its parents come with it), and the files go out
 * several at a time, each as soon as its own folder is there rather than
 * after every folder is.
 */
async function writeSkillFiles(targetDir: string, files: readonly { relative: string; data: Uint8Array }[]): Promise<void> {
  const folders = new Set<string>();
  for (const { relative } of files) {
    const slash = relative.lastIndexOf("/");
    if (slash > 0) folders.add(relative.slice(0, slash));
  }
  const ancestors = new Set<string>();
  for (const folder of folders) {
    for (let slash = folder.indexOf("/"); slash > 0; slash = folder.indexOf("/", slash + 1)) ancestors.add(folder.slice(0, slash));
  }
  const deepest = [...folders].filter((folder) => !ancestors.has(folder));
  // The folder made by each mkdir, and every folder above it, is ready when that mkdir is.
  const ready = new Map<string, Promise<void>>();
  const made = deepest.map((folder) => {
    const done = fs.mkdir(joinPath(targetDir, folder), { recursive: true });
    for (let end = folder.length; end > 0; end = folder.lastIndexOf("/", end - 1)) {
      const above = folder.slice(0, end);
      if (!ready.has(above)) ready.set(above, done);
    }
    return done;
  });
  const top = made[0] ?? fs.mkdir(targetDir, { recursive: true });
  let next = 0;
  const worker = async () => {
    while (next < files.length) {
      const { relative, data } = files[next++];
      const slash = relative.lastIndexOf("/");
      await (slash > 0 ? ready.get(relative.slice(0, slash))! : top);
      await fs.writeFile(joinPath(targetDir, relative), data);
    }
  };
  await Promise.all([top, ...made, ...Array.from({ length: Math.min(WRITES_IN_FLIGHT, files.length) }, worker)]);
}

export async function installSkillFromRegistry(packageName: string, registry: string | null | undefined, options: InstallOptions = {}): Promise<InstallResult> {
  const progress = options.onProgress ?? (() => undefined);
  const base = (registry && registry.trim() !== "" ? registry.trim() : DEFAULT_SKILL_REGISTRY).replace(/\/+$/, "");

  // Both are asked for now and get ready while the package downloads.
  startUnpacker();
  const home = path.homeDir();
  home.catch(() => undefined);

  progress("fetching_metadata", packageName);
  let metaResponse: Response;
  try {
    metaResponse = await backendFetch(metadataUrl(base, packageName), { headers: { Accept: "application/json" } });
  } catch (error) {
    throw new NpmInstallError("NETWORK_ERROR", `Failed to reach registry: ${errorText(error)}`);
  }
  if (metaResponse.status === 404) throw new NpmInstallError("PACKAGE_NOT_FOUND", `Package "${packageName}" not found in registry`);
  if (metaResponse.status < 200 || metaResponse.status > 299) {
    throw new NpmInstallError("NETWORK_ERROR", `Registry returned ${metaResponse.status}: ${metaResponse.statusText}`);
  }
  let metadata: unknown;
  try {
    metadata = await metaResponse.json();
  } catch (error) {
    throw new NpmInstallError("NETWORK_ERROR", `Failed to reach registry: ${errorText(error)}`);
  }
  const version = member(member(metadata, "dist-tags"), "latest");
  if (typeof version !== "string" || version === "") {
    throw new NpmInstallError("PACKAGE_NOT_FOUND", `Package "${packageName}" has no published versions`);
  }
  const record = member(member(metadata, "versions"), version);
  if (typeof record !== "object" || record === null) throw new NpmInstallError("PACKAGE_NOT_FOUND", `Version "${version}" metadata not found`);
  const dist = member(record, "dist");
  const tarball = member(dist, "tarball");
  if (typeof tarball !== "string" || tarball === "") {
    throw new NpmInstallError("PACKAGE_NOT_FOUND", `No tarball URL found for "${packageName}@${version}"`);
  }

  progress("downloading", version);
  let download: Response;
  try {
    download = await backendFetch(tarball);
  } catch (error) {
    throw new NpmInstallError("NETWORK_ERROR", `Failed to download tarball: ${errorText(error)}`);
  }
  if (download.status < 200 || download.status > 299) throw new NpmInstallError("NETWORK_ERROR", `Tarball download failed: ${download.status}`);
  let packed: Uint8Array;
  try {
    packed = await readCapped(download, MAX_ARCHIVE_BYTES);
  } catch (error) {
    if (error instanceof OutputCapExceeded) throw new NpmInstallError("TARBALL_TOO_LARGE", `Tarball exceeds ${MB}MB limit`);
    throw new NpmInstallError("NETWORK_ERROR", `Failed to download tarball: ${errorText(error)}`);
  }
  const integrity = member(dist, "integrity");
  if (typeof integrity === "string" && !(await matchesIntegrity(packed, integrity))) {
    throw new NpmInstallError("INTEGRITY_MISMATCH", `Tarball of "${packageName}@${version}" does not match its integrity ${integrity.split(/\s+/)[0]}`);
  }

  progress("extracting");
  const unpacked = await unpack(packed);
  if (!unpacked.ok) {
    if (unpacked.overCap) throw new NpmInstallError("TARBALL_TOO_LARGE", `Tarball exceeds ${MB}MB limit`);
    throw new NpmInstallError("EXTRACT_FAILED", "Failed to decompress .tgz file");
  }
  const entries = unpacked.entries;
  const [skill] = skillFiles(entries);
  if (!skill) throw new NpmInstallError("NO_SKILL_MD", `Package "${packageName}" does not contain a SKILL.md file`);
  const skillName = readSkillName(strFromU8(skill.entry.data));
  if (skillName === null) throw new NpmInstallError("NO_NAME", 'SKILL.md is missing a valid "name" field in frontmatter');

  progress("installing", skillName);
  const targetDir = joinPath(await home, ".tarvolen", "skills", skillName);
  if (options.overwrite !== true && (await fs.exists(targetDir))) {
    throw new NpmInstallError("ALREADY_EXISTS", `Skill "${skillName}" already exists at ${targetDir}`);
  }
  // Every entry is checked before anything is written: a refused package leaves no half-installed skill behind.
  const planned: { relative: string; data: Uint8Array }[] = [];
  for (const entry of entries) {
    const relative = entry.path.startsWith(skill.prefix) ? entry.path.slice(skill.prefix.length) : entry.path;
    if (relative === "" || relative.endsWith("/")) continue;
    if (isUnsafeEntryPath(relative)) throw new NpmInstallError("PATH_TRAVERSAL", `Unsafe path: ${entry.path}`);
    if (entry.data.length > MAX_FILE_BYTES) throw new NpmInstallError("FILE_TOO_LARGE", `File "${relative}" exceeds ${MAX_FILE_BYTES / (1024 * 1024)}MB limit`);
    planned.push({ relative, data: entry.data });
  }
  await writeSkillFiles(targetDir, planned);
  const files = planned.map((file) => file.relative);

  progress("done", skillName);
  return { packageName, version, skillName, files, targetDir };
}

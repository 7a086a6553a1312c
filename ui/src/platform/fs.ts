import { errorText } from "./bridge";
import { invoke, invokeBulk } from "./core";
import { listen } from "./event";

/** What `fs.stat` tells about a path (a symbolic link counts as what it points at). */
export interface FileInfo {
  size: number;
  /** Last modification, in milliseconds since the epoch. */
  mtime: number | null;
  isFile: boolean;
  isDirectory: boolean;
}

/** One entry of `fs.readDir`. */
export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  /** The entry itself is a symbolic link (the two flags above describe what it points at). */
  isSymlink?: boolean;
}

export type WatchEventType = "create" | "modify" | "remove";

/** The changes of one kind seen during a watch's settling delay. */
export interface WatchEvent {
  type: WatchEventType;
  paths: string[];
}

export interface WatchOptions {
  /** Also watch everything below a folder, folders created later included. */
  recursive?: boolean;
  /** Changes within this many milliseconds of the first one are told together. */
  delayMs?: number;
}

// Base64 for the callers that keep bytes as text; the bridge itself moves bytes as they are.

const BASE64_CODES = new TextEncoder().encode("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
const PAD = 61; // "="

type WithBase64 = Uint8Array & { toBase64?: () => string };
type Base64Constructor = typeof Uint8Array & { fromBase64?: (text: string) => Uint8Array };

/**
 * Standard Base64 with padding. Files of many megabytes pass through here
 * (previews, share bundles): the engine's own encoder when it has one, else
 * one pass over a table into an ASCII buffer, never text built piece by piece.
 */
export function bytesToBase64(bytes: Uint8Array): string {
  const native = (bytes as WithBase64).toBase64;
  if (typeof native === "function") return native.call(bytes);
  const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4);
  let o = 0;
  let i = 0;
  for (; i + 2 < bytes.length; i += 3) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out[o++] = BASE64_CODES[n >> 18];
    out[o++] = BASE64_CODES[(n >> 12) & 63];
    out[o++] = BASE64_CODES[(n >> 6) & 63];
    out[o++] = BASE64_CODES[n & 63];
  }
  if (i < bytes.length) {
    const n = (bytes[i] << 16) | (i + 1 < bytes.length ? bytes[i + 1] << 8 : 0);
    out[o++] = BASE64_CODES[n >> 18];
    out[o++] = BASE64_CODES[(n >> 12) & 63];
    out[o++] = i + 1 < bytes.length ? BASE64_CODES[(n >> 6) & 63] : PAD;
    out[o++] = PAD;
  }
  return new TextDecoder().decode(out);
}

/** How many bytes standard Base64 text stands for, without decoding it. */
export function base64DecodedLength(text: string): number {
  const padding = text.endsWith("==") ? 2 : text.endsWith("=") ? 1 : 0;
  return Math.floor((text.length * 3) / 4) - padding;
}

/** The bytes of standard Base64 text; throws on text that is not Base64. */
export function base64ToBytes(text: string): Uint8Array {
  const native = (Uint8Array as Base64Constructor).fromBase64;
  if (typeof native === "function") return native(text);
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

let watchCount = 0;

/** An event name no other watch of this page uses. */
function watchEventName(): string {
  watchCount += 1;
  return `fs-watch-${Date.now().toString(36)}-${watchCount}-${Math.random().toString(36).slice(2, 8)}`;
}

/**
 * The file system, within the calling window's permission set: a path outside
 * it is refused with "forbidden path: {path}" and nothing is touched. Paths are
 * absolute. Every failure rejects with the native error text.
 */
export const fs = {
  exists: (path: string): Promise<boolean> => invoke("plugin:fs|exists", { path }),

  stat: async (path: string): Promise<FileInfo> => {
    const s = await invoke<FileInfo>("plugin:fs|stat", { path });
    return { size: s.size, mtime: s.mtime ?? null, isFile: s.isFile, isDirectory: s.isDirectory };
  },

  /** Creates the folder; with `recursive`, also its missing parents (an existing folder is then fine). */
  mkdir: async (path: string, opts: { recursive?: boolean } = {}): Promise<void> => {
    await invoke("plugin:fs|mkdir", { path, recursive: opts.recursive ?? false });
  },

  /** The file as UTF-8 text; bytes that are not UTF-8 become U+FFFD. */
  readTextFile: (path: string): Promise<string> => invokeBulk("plugin:fs|read_text_file", { path }, { answer: "text" }),

  /**
   * The file cut into pieces of about `chunkBytes` that each end right after
   * a line break (the last at the end of the file), as [start, end) byte
   * offsets: a piece never splits a line or a character.
   */
  lineRanges: (path: string, chunkBytes: number): Promise<[number, number][]> =>
    invoke<[number, number][]>("plugin:fs|line_ranges", { path, chunkBytes }),

  /** Bytes [start, end) of the file as UTF-8 text, as `readTextFile` reads them. */
  readTextRange: (path: string, start: number, end: number): Promise<string> =>
    invokeBulk("plugin:fs|read_text_range", { path, start, end }, { answer: "text" }),

  readFile: (path: string): Promise<Uint8Array> =>
    invokeBulk("plugin:fs|read_file", { path, bytes: true }, { answer: "bytes" }),

  /** The file's bytes as the Base64 text they cross the bridge in, for callers that want Base64 anyway. */
  readFileBase64: (path: string): Promise<string> => invoke<string>("plugin:fs|read_file", { path }),

  /**
   * Creates or replaces the file (through a temporary file and one rename,
   * so a reader never sees half of it), or adds to its end with `append`.
   * The text travels as its UTF-8 bytes, in one call however long it is.
   */
  writeTextFile: async (path: string, data: string, opts: { append?: boolean } = {}): Promise<void> => {
    await invokeBulk("plugin:fs|write_text_file", { path, append: opts.append ?? false }, { body: data, bodyAt: "/data" });
  },

  writeFile: async (path: string, data: Uint8Array, opts: { append?: boolean } = {}): Promise<void> => {
    await invokeBulk("plugin:fs|write_file", { path, append: opts.append ?? false }, { body: data, bodyAt: "/data" });
  },

  /** Copies the contents, replacing `to` when it exists. */
  copyFile: async (from: string, to: string): Promise<void> => {
    await invoke("plugin:fs|copy_file", { fromPath: from, toPath: to });
  },

  rename: async (from: string, to: string): Promise<void> => {
    await invoke("plugin:fs|rename", { oldPath: from, newPath: to });
  },

  /** Removes a file or an empty folder; with `recursive`, a folder and everything in it. */
  remove: async (path: string, opts: { recursive?: boolean } = {}): Promise<void> => {
    await invoke("plugin:fs|remove", { path, recursive: opts.recursive ?? false });
  },

  readDir: async (path: string): Promise<DirEntry[]> => {
    const entries = await invoke<DirEntry[]>("plugin:fs|read_dir", { path });
    return entries.map((e) => ({ name: e.name, isDirectory: e.isDirectory, isFile: e.isFile, isSymlink: e.isSymlink === true }));
  },

  /**
   * Calls `cb` with the changes under the paths: after the first change, the
   * native side waits `delayMs` and then tells what it saw, one call per kind.
   * Resolves with the function that stops the watch.
   */
  watch: async (
    paths: string | string[],
    cb: (event: WatchEvent) => void,
    opts: WatchOptions = {},
  ): Promise<() => void> => {
    const event = watchEventName();
    // Listen first: the first change may be told as soon as the watch exists.
    const unlisten = await listen<WatchEvent>(event, (e) => {
      try {
        cb(e.payload);
      } catch (reason) {
        console.error("[fs] watch callback failed:", errorText(reason));
      }
    });
    let rid: number;
    try {
      rid = await invoke<number>("plugin:fs|watch", {
        paths: Array.isArray(paths) ? paths : [paths],
        recursive: opts.recursive ?? false,
        delayMs: opts.delayMs ?? 0,
        event,
      });
    } catch (reason) {
      unlisten();
      throw reason;
    }
    let stopped = false;
    return () => {
      if (stopped) return;
      stopped = true;
      unlisten();
      invoke("plugin:fs|unwatch", { rid }).catch(() => {});
    };
  },
};

import { errorText } from "./bridge";
import { invoke, invokeText } from "./core";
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

// Bytes travel as Base64 text over the bridge.
function toBase64(bytes: Uint8Array): string {
  let binary = "";
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) binary += String.fromCharCode(...bytes.subarray(i, i + step));
  return btoa(binary);
}

function fromBase64(text: string): Uint8Array {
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
  readTextFile: (path: string): Promise<string> => invokeText("plugin:fs|read_text_file", { path }),

  readFile: async (path: string): Promise<Uint8Array> => fromBase64(await invoke<string>("plugin:fs|read_file", { path })),

  /** Creates or replaces the file (or adds to its end with `append`). */
  writeTextFile: async (path: string, data: string, opts: { append?: boolean } = {}): Promise<void> => {
    await invoke("plugin:fs|write_text_file", { path, data, append: opts.append ?? false });
  },

  writeFile: async (path: string, data: Uint8Array, opts: { append?: boolean } = {}): Promise<void> => {
    await invoke("plugin:fs|write_file", { path, data: toBase64(data), append: opts.append ?? false });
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
    return entries.map((e) => ({ name: e.name, isDirectory: e.isDirectory, isFile: e.isFile }));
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

// The in-memory stand-ins for the file system ("plugin:fs|...") and the path
// helpers ("plugin:path|basename" and the others), installed into the fake
// platform of "./fake" as default command handlers. Error texts follow the
// native ones ("failed to open file /x: No such file or directory").
//
// Tests reach the files through `fake.files`: put files in place, read what
// the code wrote, change files as something outside the page would. Watches
// are told of every change at once (the fake has no settling delay), with one
// path per notice.

import type { InvokeArgs } from "./bridge";
import { base64ToBytes, bytesToBase64, type WatchEventType } from "./fs";

type Handler = (args: InvokeArgs) => unknown;

interface Node {
  kind: "file" | "dir";
  data: Uint8Array;
  mtime: number;
}

export interface FakeWatch {
  paths: string[];
  recursive: boolean;
  delayMs: number;
  /** The event name the page listens on. */
  event: string;
}

export interface FakeFiles {
  /** Creates or replaces a file, creating its folders; watches see the change. */
  write(path: string, data: string | Uint8Array): void;
  /** Creates a folder and its parents. */
  mkdir(path: string): void;
  /** Removes a file or a folder with everything in it; watches see it go. */
  remove(path: string): void;
  /** The text of a file; undefined when there is no such file. */
  read(path: string): string | undefined;
  readBytes(path: string): Uint8Array | undefined;
  exists(path: string): boolean;
  /** Every file and folder held, sorted ("/" left out). */
  list(): string[];
  /** The watches in place now. */
  readonly watches: readonly FakeWatch[];
}

const encoder = new TextEncoder();
const decoder = new TextDecoder();

/** Lexical normalisation with the native rules. */
export function normalizePath(p: string): string {
  if (p === "") return ".";
  const absolute = p.startsWith("/");
  const out: string[] = [];
  for (const c of p.split("/")) {
    if (c === "" || c === ".") continue;
    if (c === "..") {
      if (out.length > 0 && out[out.length - 1] !== "..") out.pop();
      else if (!absolute) out.push(c);
      continue;
    }
    out.push(c);
  }
  const joined = (absolute ? "/" : "") + out.join("/");
  return joined === "" ? "." : joined;
}

function stripTrailing(p: string): string {
  let s = p;
  while (s.length > 1 && s.endsWith("/")) s = s.slice(0, -1);
  return s;
}

function basenameOf(p: string): string {
  const s = stripTrailing(p);
  if (s === "/") return "";
  return s.slice(s.lastIndexOf("/") + 1);
}

function dirnameOf(p: string): string {
  if (p === "") return ".";
  const s = stripTrailing(p);
  if (s === "/") return "/";
  const at = s.lastIndexOf("/");
  if (at < 0) return ".";
  const d = stripTrailing(s.slice(0, at));
  return d === "" ? "/" : d;
}

function extnameOf(p: string): string {
  const base = basenameOf(p);
  const dot = base.lastIndexOf(".");
  return dot <= 0 ? "" : base.slice(dot);
}

export function createFakeFiles(
  register: (cmd: string, handler: Handler) => void,
  deliver: (event: string, payload?: unknown) => number,
): FakeFiles {
  const nodes = new Map<string, Node>([["/", { kind: "dir", data: new Uint8Array(), mtime: Date.now() }]]);
  const watches = new Map<number, FakeWatch>();
  let nextWatch = 1;

  const key = (p: string) => {
    if (!p.startsWith("/")) throw `forbidden path: ${p}`;
    return normalizePath(p);
  };
  const parent = (p: string) => dirnameOf(p);

  function notify(path: string, type: WatchEventType): void {
    for (const w of watches.values()) {
      const hit = w.paths.some((root) => {
        const r = normalizePath(root);
        if (path === r) return true;
        if (parent(path) === r) return true;
        return w.recursive && path.startsWith(r === "/" ? "/" : `${r}/`);
      });
      if (hit) deliver(w.event, { type, paths: [path] });
    }
  }

  function missing(what: string, p: string): never {
    throw `failed to ${what} ${p}: No such file or directory`;
  }

  function put(p: string, data: Uint8Array, append: boolean, what: string): void {
    const k = key(p);
    const existing = nodes.get(k);
    if (existing?.kind === "dir") throw `failed to open file ${p}: Is a directory`;
    if (nodes.get(parent(k))?.kind !== "dir") missing(what, p);
    const bytes = append && existing ? new Uint8Array([...existing.data, ...data]) : data;
    nodes.set(k, { kind: "file", data: bytes, mtime: Date.now() });
    notify(k, existing ? "modify" : "create");
  }

  function makeDirs(k: string): void {
    const parts = k.split("/").filter(Boolean);
    let cur = "";
    for (const part of parts) {
      cur += `/${part}`;
      const n = nodes.get(cur);
      if (n?.kind === "file") throw `failed to create directory ${k}: File exists`;
      if (!n) {
        nodes.set(cur, { kind: "dir", data: new Uint8Array(), mtime: Date.now() });
        notify(cur, "create");
      }
    }
  }

  const below = (k: string) => [...nodes.keys()].filter((n) => n !== k && n.startsWith(k === "/" ? "/" : `${k}/`));

  function removeTree(k: string): void {
    for (const n of below(k).sort().reverse()) {
      nodes.delete(n);
      notify(n, "remove");
    }
    nodes.delete(k);
    notify(k, "remove");
  }

  function read(p: string): Uint8Array {
    const n = nodes.get(key(p));
    if (!n) missing("open file", p);
    if (n.kind === "dir") throw `failed to read file ${p}: Is a directory`;
    return n.data;
  }

  register("plugin:fs|exists", ({ path }) => nodes.has(key(String(path))));
  register("plugin:fs|stat", ({ path }) => {
    const n = nodes.get(key(String(path)));
    if (!n) missing("get metadata of", String(path));
    return { size: n.data.length, mtime: n.mtime, isFile: n.kind === "file", isDirectory: n.kind === "dir", isSymlink: false };
  });
  register("plugin:fs|mkdir", ({ path, recursive }) => {
    const p = String(path);
    const k = key(p);
    if (recursive) {
      makeDirs(k);
      return null;
    }
    if (nodes.has(k)) throw `failed to create directory ${p}: File exists`;
    if (nodes.get(parent(k))?.kind !== "dir") missing("create directory", p);
    nodes.set(k, { kind: "dir", data: new Uint8Array(), mtime: Date.now() });
    notify(k, "create");
    return null;
  });
  register("plugin:fs|read_text_file", ({ path }) => decoder.decode(read(String(path))));
  // Base64 for the script message; with `bytes` the bytes themselves, as bulk calls get them.
  register("plugin:fs|read_file", ({ path, bytes }) => (bytes === true ? read(String(path)).slice() : bytesToBase64(read(String(path)))));
  register("plugin:fs|line_ranges", ({ path, chunkBytes }) => {
    const bytes = read(String(path));
    const chunk = Math.max(1, Number(chunkBytes));
    const ranges: [number, number][] = [];
    for (let start = 0; start < bytes.length; ) {
      const at = bytes.indexOf(10, start + chunk - 1);
      const end = at < 0 ? bytes.length : at + 1;
      ranges.push([start, end]);
      start = end;
    }
    return ranges;
  });
  register("plugin:fs|read_text_range", ({ path, start, end }) => decoder.decode(read(String(path)).subarray(Number(start), Number(end))));
  register("plugin:fs|write_text_file", ({ path, data, append }) => {
    put(String(path), encoder.encode(String(data)), append === true, "open file");
    return null;
  });
  register("plugin:fs|write_file", ({ path, data, append }) => {
    put(String(path), data instanceof Uint8Array ? data.slice() : base64ToBytes(String(data)), append === true, "open file");
    return null;
  });
  register("plugin:fs|copy_file", ({ fromPath, toPath }) => {
    const data = read(String(fromPath));
    put(String(toPath), data.slice(), false, "open file");
    return null;
  });
  register("plugin:fs|rename", ({ oldPath, newPath }) => {
    const from = key(String(oldPath));
    const to = key(String(newPath));
    const n = nodes.get(from);
    if (!n) throw `failed to rename ${String(oldPath)} to ${String(newPath)}: No such file or directory`;
    if (nodes.get(parent(to))?.kind !== "dir")
      throw `failed to rename ${String(oldPath)} to ${String(newPath)}: No such file or directory`;
    const moved = [from, ...below(from)];
    for (const m of moved) {
      const target = to + m.slice(from.length);
      nodes.set(target, nodes.get(m)!);
      if (m !== target) nodes.delete(m);
    }
    notify(from, "remove");
    notify(to, "create");
    return null;
  });
  register("plugin:fs|remove", ({ path, recursive }) => {
    const p = String(path);
    const k = key(p);
    const n = nodes.get(k);
    if (!n) missing("remove", p);
    if (n.kind === "dir" && !recursive && below(k).length > 0) throw `failed to remove ${p}: Directory not empty`;
    removeTree(k);
    return null;
  });
  register("plugin:fs|read_dir", ({ path }) => {
    const p = String(path);
    const k = key(p);
    const n = nodes.get(k);
    if (!n) missing("read directory", p);
    if (n.kind !== "dir") throw `failed to read directory ${p}: Not a directory`;
    return below(k)
      .filter((c) => parent(c) === k)
      .map((c) => {
        const child = nodes.get(c)!;
        return { name: basenameOf(c), isDirectory: child.kind === "dir", isFile: child.kind === "file", isSymlink: false };
      });
  });
  register("plugin:fs|watch", ({ paths, recursive, delayMs, event }) => {
    const list = (paths as unknown[]).map(String);
    for (const p of list) if (!nodes.has(key(p))) throw `failed to watch ${p}: No such file or directory`;
    const id = nextWatch++;
    watches.set(id, { paths: list, recursive: recursive === true, delayMs: Number(delayMs ?? 0), event: String(event) });
    return id;
  });
  register("plugin:fs|unwatch", ({ rid }) => {
    if (!watches.delete(Number(rid))) throw `no watch with id ${String(rid)}`;
    return null;
  });

  register("plugin:path|basename", ({ path, ext }) => {
    const base = basenameOf(String(path));
    const e = typeof ext === "string" ? ext : "";
    return e && base.length > e.length && base.endsWith(e) ? base.slice(0, -e.length) : base;
  });
  register("plugin:path|dirname", ({ path }) => dirnameOf(String(path)));
  register("plugin:path|extname", ({ path }) => extnameOf(String(path)));
  register("plugin:path|is_absolute", ({ path }) => String(path).startsWith("/"));
  register("plugin:path|normalize", ({ path }) => normalizePath(String(path)));
  register("plugin:path|join", ({ paths }) =>
    normalizePath((paths as unknown[]).map(String).filter((p) => p !== "").join("/")),
  );
  register("plugin:path|resolve", ({ paths }) => {
    let joined = "";
    for (const p of [...(paths as unknown[])].map(String).reverse()) {
      if (p === "") continue;
      joined = joined === "" ? p : `${p}/${joined}`;
      if (p.startsWith("/")) break;
    }
    return normalizePath(joined.startsWith("/") ? joined : `/${joined}`);
  });

  return {
    write(path, data) {
      const k = key(path);
      makeDirs(parent(k));
      put(k, typeof data === "string" ? encoder.encode(data) : data, false, "open file");
    },
    mkdir(path) {
      makeDirs(key(path));
    },
    remove(path) {
      const k = key(path);
      if (nodes.has(k)) removeTree(k);
    },
    read(path) {
      const n = nodes.get(normalizePath(path));
      return n?.kind === "file" ? decoder.decode(n.data) : undefined;
    },
    readBytes(path) {
      const n = nodes.get(normalizePath(path));
      return n?.kind === "file" ? n.data.slice() : undefined;
    },
    exists: (path) => nodes.has(normalizePath(path)),
    list: () => [...nodes.keys()].filter((k) => k !== "/").sort(),
    get watches() {
      return [...watches.values()];
    },
  };
}

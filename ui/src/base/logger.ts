// The interface's logger for modules that log under a name ("agentLoop",
// "toolExecutor", ...). Every entry goes to the console and to a ring of the
// last 500 entries that the diagnostics read; warnings and errors are also
// appended to one file per local day in the "logs" folder of the application
// data directory, kept 7 days. Logging never throws to its caller.

import { fs, path } from "../platform";
import { joinPath } from "./pathUtils";

export type LogLevel = "debug" | "info" | "warn" | "error";

export interface LogEntry {
  level: LogLevel;
  module: string;
  message: string;
  /** Milliseconds since the epoch. */
  timestamp: number;
  /** A JSON-safe copy of what the caller gave; absent when it gave nothing. */
  data?: unknown;
}

export interface LogFilter {
  module?: string;
  level?: LogLevel;
  /** Entries at or after this time (ms). */
  since?: number;
}

export interface Logger {
  debug(message: string, data?: unknown): void;
  info(message: string, data?: unknown): void;
  warn(message: string, data?: unknown): void;
  error(message: string, data?: unknown): void;
}

const RING_CAPACITY = 500;
const WRITE_DELAY_MS = 500;
const RETENTION_DAYS = 7;
const DAY_MS = 24 * 60 * 60 * 1000;
const DATED_LOG_FILE = /^(\d{4})-(\d{2})-(\d{2})\.log$/;

const ring: LogEntry[] = [];
let writeIndex = 0;

/** Lines of warnings and errors not yet written, each with the local day it belongs to. */
let pending: { day: string; line: string }[] = [];
let writeScheduled = false;
/** Appends run one after another, so lines reach the files in the order they were logged. */
let writing: Promise<void> = Promise.resolve();
let logDir: string | null = null;

/**
 * A copy of a value that JSON can always write: an Error keeps its name,
 * message and stack (JSON would give "{}"), a reference back to an enclosing
 * object becomes "[Circular]" (JSON would throw), a bigint its digits.
 */
export function toJsonSafe(value: unknown, ancestors: object[] = []): unknown {
  if (value === null) return null;
  switch (typeof value) {
    case "string":
    case "boolean":
      return value;
    case "number":
      return Number.isFinite(value) ? value : String(value);
    case "bigint":
      return value.toString();
    case "undefined":
    case "function":
    case "symbol":
      return undefined;
  }
  const object = value as Record<string, unknown>;
  if (ancestors.includes(object)) return "[Circular]";
  ancestors.push(object);
  try {
    if (object instanceof Error) {
      const out: Record<string, unknown> = { name: object.name, message: object.message, stack: object.stack };
      for (const [key, member] of Object.entries(object)) out[key] = toJsonSafe(member, ancestors);
      if (object.cause !== undefined) out.cause = toJsonSafe(object.cause, ancestors);
      return out;
    }
    if (typeof object.toJSON === "function") return toJsonSafe(object.toJSON(), ancestors);
    if (Array.isArray(object)) return object.map((item) => toJsonSafe(item, ancestors) ?? null);
    if (object instanceof Map) return toJsonSafe(Object.fromEntries(object), ancestors);
    if (object instanceof Set) return toJsonSafe([...object], ancestors);
    const out: Record<string, unknown> = {};
    for (const [key, member] of Object.entries(object)) {
      const safe = toJsonSafe(member, ancestors);
      if (safe !== undefined) out[key] = safe;
    }
    return out;
  } catch {
    // A getter or toJSON that throws: keep what can be said of the value.
    return Object.prototype.toString.call(object);
  } finally {
    ancestors.pop();
  }
}

const isEmptyData = (data: unknown): boolean =>
  data === undefined ||
  data === null ||
  data === "" ||
  (Array.isArray(data) && data.length === 0) ||
  (typeof data === "object" && Object.getPrototypeOf(data) === Object.prototype && Object.keys(data as object).length === 0);

const pad = (n: number) => String(n).padStart(2, "0");

/** The local day of a time, "YYYY-MM-DD": the name of its log file without ".log". */
export function localDay(timestamp: number): string {
  const d = new Date(timestamp);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function formatLogLine(entry: LogEntry): string {
  const head = `${new Date(entry.timestamp).toISOString()} [${entry.level.toUpperCase()}] [${entry.module}] ${entry.message}`;
  if (!("data" in entry)) return head;
  const json = JSON.stringify(entry.data);
  return json === undefined ? head : `${head} ${json}`;
}

function remember(entry: LogEntry): void {
  if (ring.length < RING_CAPACITY) ring.push(entry);
  else ring[writeIndex] = entry;
  writeIndex = (writeIndex + 1) % RING_CAPACITY;
}

/** The log folder, created when missing; the empty text when it cannot be had (tried again next time). */
async function resolveLogDir(): Promise<string> {
  if (logDir !== null) return logDir;
  try {
    const dir = joinPath(await path.appDataDir(), "logs");
    if (!(await fs.exists(dir))) await fs.mkdir(dir, { recursive: true });
    logDir = dir;
    return dir;
  } catch {
    return "";
  }
}

async function writePending(): Promise<void> {
  writeScheduled = false;
  if (pending.length === 0) return;
  const batch = pending;
  pending = [];
  const byDay = new Map<string, string[]>();
  for (const { day, line } of batch) {
    const lines = byDay.get(day);
    if (lines) lines.push(line);
    else byDay.set(day, [line]);
  }
  const dir = await resolveLogDir();
  if (dir === "") return;
  for (const [day, lines] of byDay) {
    await fs.writeTextFile(joinPath(dir, `${day}.log`), `${lines.join("\n")}\n`, { append: true });
  }
}

function scheduleWrite(): void {
  if (writeScheduled) return;
  writeScheduled = true;
  setTimeout(() => {
    // A failed append drops its lines: the log must never disturb the caller.
    writing = writing.then(writePending).catch(() => {});
  }, WRITE_DELAY_MS);
}

function log(level: LogLevel, module: string, message: string, data: unknown): void {
  try {
    const entry: LogEntry = { level, module, message: String(message), timestamp: Date.now() };
    if (data !== undefined) entry.data = toJsonSafe(data);
    remember(entry);
    if (level === "warn" || level === "error") {
      pending.push({ day: localDay(entry.timestamp), line: formatLogLine(entry) });
      scheduleWrite();
    }
  } catch {
    // Nothing here may reach the caller; the console line below still goes out.
  }
  const args: unknown[] = [`[${module}]`, message];
  if (!isEmptyData(data)) args.push(data);
  console[level](...args);
}

export function createLogger(module: string): Logger {
  return {
    debug: (message, data) => log("debug", module, message, data),
    info: (message, data) => log("info", module, message, data),
    warn: (message, data) => log("warn", module, message, data),
    error: (message, data) => log("error", module, message, data),
  };
}

/** The kept entries, oldest first, that match every given filter field. */
export function getRecentLogs(filter: LogFilter = {}): LogEntry[] {
  const ordered = ring.length < RING_CAPACITY ? ring.slice() : [...ring.slice(writeIndex), ...ring.slice(0, writeIndex)];
  return ordered.filter(
    (e) =>
      (filter.module === undefined || e.module === filter.module) &&
      (filter.level === undefined || e.level === filter.level) &&
      (filter.since === undefined || e.timestamp >= filter.since),
  );
}

/** The log folder's path, or the empty text when it cannot be resolved. */
export function getLogDir(): Promise<string> {
  return resolveLogDir();
}

/** Deletes dated log files whose day began more than 7 days ago; other files stay. */
export async function cleanupOldLogs(now: number = Date.now()): Promise<void> {
  try {
    const dir = await resolveLogDir();
    if (dir === "") return;
    for (const item of await fs.readDir(dir)) {
      const match = DATED_LOG_FILE.exec(item.name);
      if (!match || item.isDirectory) continue;
      const midnight = new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3])).getTime();
      if (now - midnight <= RETENTION_DAYS * DAY_MS) continue;
      try {
        await fs.remove(joinPath(dir, item.name));
      } catch {
        // One file that cannot go does not keep the others.
      }
    }
  } catch {
    // No folder, no listing: nothing to clean.
  }
}

void cleanupOldLogs();

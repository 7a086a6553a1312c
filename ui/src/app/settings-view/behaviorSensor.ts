// The behaviour sensor: while the user allows it, records every five minutes
// which application owns the front window, into ~/.tarvolen/behavior-log.json
// (one compact JSON array, the last 7 days only). Only the application's name
// and the time are kept, never a window title or anything on screen.

import { errorText, fs, invoke, path } from "../../platform";
import { createLogger } from "../../base/logger";
import { joinPath } from "../../base/pathUtils";

export const SAMPLE_INTERVAL_MS = 300_000;
export const RETENTION_MS = 7 * 24 * 60 * 60 * 1000;
export const BEHAVIOR_LOG_FILE = "behavior-log.json";

export interface BehaviorSample {
  appName: string;
  /** Milliseconds since the Unix epoch. */
  timestamp: number;
  /** Local hour, 0-23. */
  hour: number;
}

interface ActiveWindow {
  app_name?: string | null;
  window_title?: string | null;
  bundle_id?: string | null;
}

const log = createLogger("BehaviorSensor");

let timer: ReturnType<typeof setInterval> | null = null;

// Sampling and clearing both rewrite the whole file; run them one after the
// other so that a sample read before a clear cannot write the old records back.
let fileQueue: Promise<unknown> = Promise.resolve();

function serialized<T>(work: () => Promise<T>): Promise<T> {
  const run = fileQueue.then(work, work);
  fileQueue = run.catch(() => undefined);
  return run;
}

async function logDir(): Promise<string> {
  return joinPath(await path.homeDir(), ".tarvolen");
}

export async function behaviorLogPath(): Promise<string> {
  return joinPath(await logDir(), BEHAVIOR_LOG_FILE);
}

const isSample = (value: unknown): value is BehaviorSample =>
  typeof value === "object" &&
  value !== null &&
  typeof (value as BehaviorSample).appName === "string" &&
  typeof (value as BehaviorSample).timestamp === "number" &&
  typeof (value as BehaviorSample).hour === "number";

/** The stored samples; a missing, unreadable or malformed file is an empty log. */
async function readLog(file: string): Promise<BehaviorSample[]> {
  try {
    const parsed: unknown = JSON.parse(await fs.readTextFile(file));
    return Array.isArray(parsed) ? parsed.filter(isSample) : [];
  } catch {
    return [];
  }
}

async function writeLog(samples: BehaviorSample[]): Promise<void> {
  const dir = await logDir();
  if (!(await fs.exists(dir))) await fs.mkdir(dir, { recursive: true });
  await fs.writeTextFile(joinPath(dir, BEHAVIOR_LOG_FILE), JSON.stringify(samples));
}

/** Records the front window's application once; a failure loses this sample only. */
export async function sampleBehavior(): Promise<void> {
  try {
    const front = await invoke<ActiveWindow | null>("get_active_window");
    const appName = typeof front?.app_name === "string" ? front.app_name : "";
    if (appName === "") return;
    const now = new Date();
    const sample: BehaviorSample = { appName, timestamp: now.getTime(), hour: now.getHours() };
    await serialized(async () => {
      const file = await behaviorLogPath();
      const cutoff = sample.timestamp - RETENTION_MS;
      const kept = (await readLog(file)).filter((s) => s.timestamp > cutoff);
      kept.push(sample);
      await writeLog(kept);
    });
  } catch (error) {
    log.debug("Sample failed:", errorText(error));
  }
}

/** Samples at once, then every five minutes; a second start while running changes nothing. */
export function startBehaviorSensor(): void {
  if (timer !== null) return;
  void sampleBehavior();
  timer = setInterval(() => void sampleBehavior(), SAMPLE_INTERVAL_MS);
  log.info("Started (5min interval)");
}

export function stopBehaviorSensor(): void {
  if (timer === null) return;
  clearInterval(timer);
  timer = null;
  log.info("Stopped");
}

export function isBehaviorSensorRunning(): boolean {
  return timer !== null;
}

/** Empties the log (an empty array stays in the file). */
export function clearBehaviorData(): Promise<void> {
  return serialized(() => writeLog([]));
}

/** Whether the front-window query answers here, i.e. sensing can work. */
export async function probeActiveWindow(): Promise<boolean> {
  try {
    await invoke("get_active_window");
    return true;
  } catch {
    return false;
  }
}

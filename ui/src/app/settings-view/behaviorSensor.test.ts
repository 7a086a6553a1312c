import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakePlatform, type FakePlatform } from "../../platform/fake";
import {
  RETENTION_MS,
  SAMPLE_INTERVAL_MS,
  clearBehaviorData,
  isBehaviorSensorRunning,
  probeActiveWindow,
  sampleBehavior,
  startBehaviorSensor,
  stopBehaviorSensor,
} from "./behaviorSensor";

const LOG = "/home/tester/.tarvolen/behavior-log.json";
const NOW = new Date(2025, 4, 14, 15, 42, 0).getTime();
const DAY = 24 * 60 * 60 * 1000;

let fake: FakePlatform;
const stored = () => JSON.parse(fake.files.read(LOG) ?? "null");
const record = (appName: string, timestamp: number) => ({ appName, timestamp, hour: new Date(timestamp).getHours() });
const frontApp = (name: string | null) => fake.handle("get_active_window", { app_name: name, window_title: "secret.txt", bundle_id: "x" });

/** Lets started but not awaited work (the sample at start) finish. */
async function flush() {
  for (let i = 0; i < 50; i++) await Promise.resolve();
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  fake = createFakePlatform().install();
});
afterEach(() => {
  stopBehaviorSensor();
  fake.uninstall();
  vi.useRealTimers();
});

describe("a sample", () => {
  it("keeps the last 7 days, appends the front application and writes the array compactly", async () => {
    fake.files.write(
      LOG,
      JSON.stringify([record("Old", NOW - 8 * DAY), record("Edge", NOW - RETENTION_MS), record("Recent", NOW - 6 * DAY)]),
    );
    frontApp("Terminal");
    await sampleBehavior();
    expect(stored()).toEqual([record("Recent", NOW - 6 * DAY), { appName: "Terminal", timestamp: NOW, hour: 15 }]);
    expect(fake.files.read(LOG)).not.toMatch(/\s/);
    expect(fake.files.read(LOG)).not.toContain("secret.txt");
  });

  it.each([
    ["missing, with no folder", null],
    ["not JSON", "{oops"],
    ["JSON but not a list", '{"appName":"x"}'],
  ])("starts afresh when the log is %s", async (_case, content) => {
    if (content !== null) fake.files.write(LOG, content);
    frontApp("Editor");
    await sampleBehavior();
    expect(stored()).toEqual([{ appName: "Editor", timestamp: NOW, hour: 15 }]);
  });

  it.each<[string, () => void, string[][]]>([
    ["an empty application name", () => frontApp(""), []],
    ["no application name", () => frontApp(null), []],
    [
      "a failing query",
      () => fake.fail("get_active_window", "osascript: not allowed"),
      [["[BehaviorSensor]", "Sample failed:", "osascript: not allowed"]],
    ],
  ])("records nothing for %s", async (_case, arrange, debugLines) => {
    const debug = vi.spyOn(console, "debug").mockImplementation(() => {});
    fake.files.write(LOG, JSON.stringify([record("Kept", NOW - DAY)]));
    arrange();
    await expect(sampleBehavior()).resolves.toBeUndefined();
    expect(stored()).toEqual([record("Kept", NOW - DAY)]);
    expect(debug.mock.calls).toEqual(debugLines);
  });

  it("loses the sample, not the timer, when the write fails", async () => {
    vi.spyOn(console, "debug").mockImplementation(() => {});
    vi.spyOn(console, "info").mockImplementation(() => {});
    frontApp("Mail");
    fake.fail("plugin:fs|write_text_file", "disk full");
    startBehaviorSensor();
    await flush();
    expect(isBehaviorSensorRunning()).toBe(true);
    fake.handle("plugin:fs|write_text_file", ({ path, data }) => void fake.files.write(String(path), String(data)));
    await vi.advanceTimersByTimeAsync(SAMPLE_INTERVAL_MS);
    expect(stored()).toEqual([{ appName: "Mail", timestamp: NOW + SAMPLE_INTERVAL_MS, hour: 15 }]);
  });
});

describe("the sensor", () => {
  it("samples at once and then every five minutes, runs one timer at most, and stops", async () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    frontApp("Browser");
    const queries = () => fake.callsTo("get_active_window").length;

    startBehaviorSensor();
    startBehaviorSensor();
    await flush();
    expect(queries()).toBe(1);
    expect(info.mock.calls.filter((c) => c[1] === "Started (5min interval)")).toHaveLength(1);

    await vi.advanceTimersByTimeAsync(SAMPLE_INTERVAL_MS - 1);
    expect(queries()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(queries()).toBe(2);
    expect(stored()).toHaveLength(2);

    stopBehaviorSensor();
    stopBehaviorSensor();
    expect(info.mock.calls.filter((c) => c[1] === "Stopped")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(3 * SAMPLE_INTERVAL_MS);
    expect(queries()).toBe(2);
  });

  it("clears the log to an empty array, also while a sample is under way", async () => {
    fake.files.write(LOG, JSON.stringify([record("Old", NOW - DAY)]));
    frontApp("Notes");
    // Hold the sample between reading the log and writing it back.
    let releaseRead!: () => void;
    const readGate = new Promise<void>((resolve) => (releaseRead = resolve));
    fake.handle("plugin:fs|read_text_file", async ({ path }) => {
      await readGate;
      return fake.files.read(String(path)) ?? "";
    });
    const sampling = sampleBehavior();
    await flush();
    const clearing = clearBehaviorData();
    await flush();
    releaseRead();
    await Promise.all([sampling, clearing]);
    expect(stored()).toEqual([]);

    await clearBehaviorData();
    expect(fake.files.read(LOG)).toBe("[]");
  });

  it("probes the front-window query", async () => {
    expect(await probeActiveWindow()).toBe(false);
    frontApp("Finder");
    expect(await probeActiveWindow()).toBe(true);
  });
});

// When scheduled tasks run next, and what the store makes of runs and loads.
// The clock is Berlin's, which changes to and from summer time.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { inTimeZone } from "../testing";
import { computeNextRun } from "./nextRun";
import { MAX_TASK_RUNS, reconcileTasksOnLoad, SCHEDULE_STORAGE_KEY, useScheduleStore } from "./scheduleStore";
import type { ScheduledTask, TaskSchedule } from "./types";

inTimeZone();

/** A local time: "2025-03-14 08:59" (seconds and milliseconds optional). */
function at(text: string): number {
  const [date, time = "00:00"] = text.split(" ");
  const [y, mo, d] = date!.split("-").map(Number);
  const [h, mi, s = 0, ms = 0] = time.split(/[:.]/).map(Number);
  return new Date(y!, mo! - 1, d, h, mi, s, ms).getTime();
}

/** A time as "2025-03-14 09:00" in local time (weekday checks use it too). */
function local(ms: number | undefined): string | undefined {
  if (ms === undefined) return undefined;
  const d = new Date(ms);
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
}

describe("computeNextRun", () => {
  it("runs in a zone with daylight-saving changes", () => {
    expect(new Date(at("2025-01-15 12:00")).getTimezoneOffset()).toBe(-60);
    expect(new Date(at("2025-07-15 12:00")).getTimezoneOffset()).toBe(-120);
  });

  // 2025-03-14 is a Friday; 2025-03-30 and 2025-10-26 are the changes to and from summer time.
  it.each<[string, TaskSchedule, string, string | undefined]>([
    ["daily, a minute before", { frequency: "daily", time: { hour: 9, minute: 0 } }, "2025-03-14 08:59", "2025-03-14 09:00"],
    ["daily, at the time exactly", { frequency: "daily", time: { hour: 9, minute: 0 } }, "2025-03-14 09:00", "2025-03-15 09:00"],
    ["daily without a time", { frequency: "daily" }, "2025-03-14 09:00", "2025-03-15 00:00"],
    ["hourly ignores the hour", { frequency: "hourly", time: { hour: 3, minute: 30 } }, "2025-03-14 10:30:00.000", "2025-03-14 11:30"],
    ["hourly before the minute", { frequency: "hourly", time: { hour: 0, minute: 30 } }, "2025-03-14 10:29:59.999", "2025-03-14 10:30"],
    ["weekly on its own day, later", { frequency: "weekly", time: { hour: 10, minute: 0 }, dayOfWeek: 3 }, "2025-03-12 11:00", "2025-03-19 10:00"],
    ["weekly on its own day, earlier", { frequency: "weekly", time: { hour: 10, minute: 0 }, dayOfWeek: 3 }, "2025-03-12 09:00", "2025-03-12 10:00"],
    ["weekly, the day after", { frequency: "weekly", time: { hour: 10, minute: 0 }, dayOfWeek: 3 }, "2025-03-13 11:00", "2025-03-19 10:00"],
    ["weekly without a day is Monday", { frequency: "weekly", time: { hour: 8, minute: 0 } }, "2025-03-14 09:00", "2025-03-17 08:00"],
    ["weekdays from Friday after the time", { frequency: "weekdays", time: { hour: 8, minute: 0 } }, "2025-03-14 09:00", "2025-03-17 08:00"],
    ["weekdays on Saturday morning", { frequency: "weekdays", time: { hour: 8, minute: 0 } }, "2025-03-15 07:00", "2025-03-17 08:00"],
    ["weekdays on Tuesday before the time", { frequency: "weekdays", time: { hour: 8, minute: 0 } }, "2025-03-18 07:00", "2025-03-18 08:00"],
    ["manual", { frequency: "manual" }, "2025-03-14 09:00", undefined],
    ["daily across the change to summer time", { frequency: "daily", time: { hour: 9, minute: 0 } }, "2025-03-29 10:00", "2025-03-30 09:00"],
    ["daily across the change back", { frequency: "daily", time: { hour: 9, minute: 0 } }, "2025-10-25 10:00", "2025-10-26 09:00"],
    ["weekly across the change to summer time", { frequency: "weekly", time: { hour: 9, minute: 0 }, dayOfWeek: 1 }, "2025-03-28 12:00", "2025-03-31 09:00"],
    ["weekdays across the change back", { frequency: "weekdays", time: { hour: 7, minute: 30 } }, "2025-10-24 08:00", "2025-10-27 07:30"],
  ])("%s", (_name, schedule, from, expected) => {
    const next = computeNextRun(schedule, "active", at(from));
    expect(local(next)).toBe(expected);
    if (next !== undefined) expect(next).toBeGreaterThan(at(from));
  });

  it("keeps the clock time, not the elapsed hours, across a change", () => {
    const daily = { frequency: "daily", time: { hour: 9, minute: 0 } } as const;
    expect(computeNextRun(daily, "active", at("2025-03-29 09:00"))! - at("2025-03-29 09:00")).toBe(23 * 3_600_000);
    expect(computeNextRun(daily, "active", at("2025-10-25 09:00"))! - at("2025-10-25 09:00")).toBe(25 * 3_600_000);
    // An hourly task runs every real hour through the repeated hour.
    const hourly = { frequency: "hourly", time: { hour: 0, minute: 30 } } as const;
    const first = computeNextRun(hourly, "active", at("2025-10-26 02:00"))!;
    expect(computeNextRun(hourly, "active", first)! - first).toBe(3_600_000);
  });

  it("gives a paused task no next run", () => {
    expect(computeNextRun({ frequency: "daily", time: { hour: 9, minute: 0 } }, "paused", at("2025-03-14 08:00"))).toBeUndefined();
  });
});

const DAILY_9: TaskSchedule = { frequency: "daily", time: { hour: 9, minute: 0 } };

function task(fields: Partial<ScheduledTask> = {}): ScheduledTask {
  return { id: "t1", name: "Morning", prompt: "p", schedule: DAILY_9, status: "active", createdAt: 0, updatedAt: 0, runs: [], totalRuns: 0, ...fields };
}

describe("the schedule store", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(at("2025-03-14 12:00"));
    useScheduleStore.setState({ tasks: {}, selectedTaskId: null, activeTaskId: null, showEditor: false, editingTaskId: null });
  });
  afterEach(() => {
    vi.useRealTimers();
    localStorage.clear();
  });

  it("reconciles on load: one catch-up run for what was missed, closed runs for a restart", () => {
    const now = at("2025-03-14 12:00");
    const tasks = reconcileTasksOnLoad(
      {
        twoDaysAgo: task({ id: "twoDaysAgo", lastRunAt: at("2025-03-12 09:00"), nextRunAt: at("2025-03-13 09:00") }),
        thisMorning: task({ id: "thisMorning", lastRunAt: at("2025-03-14 09:00") }),
        never: task({ id: "never" }),
        paused: task({ id: "paused", status: "paused", lastRunAt: at("2025-03-01 09:00"), nextRunAt: at("2025-03-02 09:00") }),
        cut: task({
          id: "cut",
          schedule: { frequency: "manual" },
          runs: [{ id: "r", scheduledTaskId: "cut", conversationId: "c", startedAt: now - 1000, status: "running" }],
        }),
      },
      now,
    );
    expect(tasks.twoDaysAgo!.nextRunAt).toBe(now);
    expect(local(tasks.thisMorning!.nextRunAt)).toBe("2025-03-15 09:00");
    expect(local(tasks.never!.nextRunAt)).toBe("2025-03-15 09:00");
    expect(tasks.paused!.nextRunAt).toBeUndefined();
    expect(tasks.cut!.runs[0]).toMatchObject({ status: "error", completedAt: now, error: "App restarted during execution" });
  });

  it("reads stored tasks of an older version, reconciled, with the view state reset", async () => {
    localStorage.setItem(
      SCHEDULE_STORAGE_KEY,
      JSON.stringify({ version: 1, state: { tasks: { t1: task({ lastRunAt: at("2025-03-12 09:00") }) }, selectedTaskId: "t1", showEditor: true } }),
    );
    await useScheduleStore.persist.rehydrate();
    const state = useScheduleStore.getState();
    expect(state.tasks.t1!.nextRunAt).toBe(at("2025-03-14 12:00"));
    expect(state.getDueTasks(Date.now()).map((t) => t.id)).toEqual(["t1"]);
    expect([state.selectedTaskId, state.showEditor]).toEqual([null, false]);
    expect(JSON.parse(localStorage.getItem(SCHEDULE_STORAGE_KEY)!)).toMatchObject({ version: 3, state: { tasks: { t1: { name: "Morning" } } } });
  });

  it("keeps the newest runs, counts every run, and moves the next run on when one ends", () => {
    const s = () => useScheduleStore.getState();
    const id = s().createTask({ name: "Morning", prompt: "p", schedule: DAILY_9 });
    expect(local(s().tasks[id]!.nextRunAt)).toBe("2025-03-15 09:00");
    const runIds = Array.from({ length: MAX_TASK_RUNS + 1 }, (_, i) => s().startRun(id, `c${i}`));
    expect(s().tasks[id]!.runs).toHaveLength(MAX_TASK_RUNS);
    expect(s().tasks[id]!.runs[0]!.conversationId).toBe("c20");
    expect(s().tasks[id]!.runs.at(-1)!.conversationId).toBe("c1");
    expect(s().tasks[id]!.totalRuns).toBe(21);

    vi.setSystemTime(at("2025-03-15 09:00:30"));
    s().errorRun(id, runIds[20]!, "boom");
    expect(s().tasks[id]!.runs[0]).toMatchObject({ status: "error", error: "boom" });
    expect(local(s().tasks[id]!.nextRunAt)).toBe("2025-03-16 09:00");
    s().removeRun(id, runIds[20]!);
    expect(s().tasks[id]!.runs).toHaveLength(MAX_TASK_RUNS - 1);
    expect(s().tasks[id]!.totalRuns).toBe(21);
    // An unknown task still gets a run id, and nothing is stored.
    expect(s().startRun("nope", "c")).toMatch(/^[0-9a-z]+$/);
    expect(s().tasks.nope).toBeUndefined();
  });

  it("pauses without a next run, resumes from now, and recomputes when the schedule changes", () => {
    const s = () => useScheduleStore.getState();
    const id = s().createTask({ name: "Morning", prompt: "p", schedule: DAILY_9, description: "d" });
    s().pauseTask(id);
    expect(s().tasks[id]!.nextRunAt).toBeUndefined();
    expect(s().getDueTasks(at("2030-01-01 00:00"))).toEqual([]);
    s().updateTask(id, { schedule: { frequency: "hourly", time: { hour: 0, minute: 15 } } });
    expect(s().tasks[id]!.nextRunAt).toBeUndefined();
    s().resumeTask(id);
    expect(local(s().tasks[id]!.nextRunAt)).toBe("2025-03-14 12:15");
    s().updateTask(id, { name: "Noon", description: undefined });
    expect(s().tasks[id]).toMatchObject({ name: "Noon", prompt: "p" });
    expect(s().tasks[id]!.description).toBeUndefined();
    expect(s().getActiveTaskCount()).toBe(1);
  });
});

// Texts of the scheduled-task rows: how often a task runs, how long ago it
// last ran, and when a run started and ended.

import type { Messages } from "../settings";

export type ScheduleFrequency = "hourly" | "daily" | "weekly" | "weekdays" | "manual";

export interface TaskSchedule {
  frequency: ScheduleFrequency;
  time?: { hour: number; minute: number };
  /** 0 = Sunday; Monday when absent. */
  dayOfWeek?: number;
}

const pad2 = (n: number) => String(n).padStart(2, "0");

const FREQUENCY_KEYS = {
  hourly: "frequencyHourly",
  daily: "frequencyDaily",
  weekly: "frequencyWeekly",
  weekdays: "frequencyWeekdays",
  manual: "frequencyManual",
} as const satisfies Record<ScheduleFrequency, keyof Messages["schedule"]>;

const WEEKDAY_KEYS = ["sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"] as const;

/** "Daily 09:30", "Hourly :05", "Weekly Friday 18:00", "Manual". */
export function formatFrequency(schedule: TaskSchedule, t: Messages): string {
  const label = t.schedule[FREQUENCY_KEYS[schedule.frequency]] ?? schedule.frequency;
  const time = schedule.time;
  if (!time) return label;
  const hhmm = `${pad2(time.hour)}:${pad2(time.minute)}`;
  if (schedule.frequency === "hourly") return `${label} :${pad2(time.minute)}`;
  if (schedule.frequency === "weekly") {
    const day = WEEKDAY_KEYS[schedule.dayOfWeek ?? 1] ?? WEEKDAY_KEYS[1];
    return `${label} ${t.schedule[day]} ${hhmm}`;
  }
  return `${label} ${hhmm}`;
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/** "<1m", "12m", "3h", "2d": how long ago a time was. */
export function formatAge(then: number, now: number = Date.now()): string {
  const elapsed = Math.max(0, now - then);
  if (elapsed < MINUTE) return "<1m";
  if (elapsed < HOUR) return `${Math.floor(elapsed / MINUTE)}m`;
  if (elapsed < DAY) return `${Math.floor(elapsed / HOUR)}h`;
  return `${Math.floor(elapsed / DAY)}d`;
}

/** A local time as "YYYY/MM/DD HH:MM:SS". */
export function formatRunTime(time: number): string {
  const d = new Date(time);
  const date = `${String(d.getFullYear()).padStart(4, "0")}/${pad2(d.getMonth() + 1)}/${pad2(d.getDate())}`;
  return `${date} ${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`;
}

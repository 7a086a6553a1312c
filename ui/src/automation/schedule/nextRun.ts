// When a schedule runs next. All arithmetic is on the local calendar, so a
// daily task at 09:00 stays at 09:00 across daylight-saving changes.

import type { TaskSchedule, TaskStatus } from "./types";

const HOUR_MS = 3_600_000;

/** The day of `from` at the schedule's time; a time that does not exist that day moves forward as the clock does. */
function atTime(from: Date, schedule: TaskSchedule, addDays = 0): Date {
  const d = new Date(from.getFullYear(), from.getMonth(), from.getDate() + addDays);
  d.setHours(schedule.time?.hour ?? 0, schedule.time?.minute ?? 0, 0, 0);
  return d;
}

const isWeekend = (d: Date) => d.getDay() === 0 || d.getDay() === 6;

/** The next run strictly after `from`, in ms; undefined for paused and manual tasks. */
export function computeNextRun(schedule: TaskSchedule, status: TaskStatus, from: number = Date.now()): number | undefined {
  if (status === "paused" || schedule.frequency === "manual") return undefined;
  const start = new Date(from);
  switch (schedule.frequency) {
    case "hourly": {
      const d = new Date(from);
      d.setMinutes(schedule.time?.minute ?? 0, 0, 0);
      let next = d.getTime();
      while (next <= from) next += HOUR_MS;
      return next;
    }
    case "daily": {
      const today = atTime(start, schedule);
      return (today.getTime() > from ? today : atTime(start, schedule, 1)).getTime();
    }
    case "weekly": {
      const today = atTime(start, schedule);
      let ahead = (schedule.dayOfWeek ?? 1) - start.getDay();
      if (ahead < 0) ahead += 7;
      if (ahead === 0 && today.getTime() <= from) ahead = 7;
      return atTime(start, schedule, ahead).getTime();
    }
    case "weekdays": {
      let days = atTime(start, schedule).getTime() > from ? 0 : 1;
      while (isWeekend(atTime(start, schedule, days))) days += 1;
      return atTime(start, schedule, days).getTime();
    }
    default:
      return undefined;
  }
}

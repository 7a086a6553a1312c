// The times the automation writes into titles, pushed messages and the
// tools' answers, always in the machine's local time.

/** What a run cut off by closing the application is closed with at the next load. */
export const RESTARTED_DURING_RUN = "App restarted during execution";
/** A failed run that brought no text of its own. */
export const UNKNOWN_ERROR = "Unknown error";

const pad2 = (n: number) => String(n).padStart(2, "0");

/** "2025/3/15 09:05:07": month and day without leading zeros, a 24-hour clock. */
export function formatAutomationTime(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}/${d.getMonth() + 1}/${d.getDate()} ${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`;
}

/** "03/15 09:00", the time in a run conversation's title. */
export function formatTitleTime(ms: number): string {
  const d = new Date(ms);
  return `${pad2(d.getMonth() + 1)}/${pad2(d.getDate())} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

/** "09:00". */
export function formatClock(ms: number): string {
  const d = new Date(ms);
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

/** The first `max` UTF-16 units of a value's compact JSON text. */
export function jsonSummary(value: unknown, max = 200): string {
  let text: string;
  try {
    text = JSON.stringify(value) ?? "";
  } catch {
    text = String(value);
  }
  return text.slice(0, max);
}

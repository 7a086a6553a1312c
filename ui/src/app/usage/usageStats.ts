// The shapes of the usage statistics and the arithmetic over them: UTC
// dates, period totals, rankings, and the cells of the heat map and the
// daily chart. Nothing here touches the store, so the chat view and the
// start-up code can use it without loading the statistics.

import { formatTokens } from "../chat/turns";

export interface UsageTotals {
  requests: number;
  inputTokens: number;
  outputTokens: number;
  cacheReadTokens: number;
  cacheCreationTokens: number;
}

/** The counters of one skill (or none) and one model within a day. */
export interface UsageEntry extends UsageTotals {
  skill: string | null;
  model: string;
}

export interface UsageDayRecord {
  /** "YYYY-MM-DD" of the UTC calendar. */
  date: string;
  entries: UsageEntry[];
}

export const ZERO_TOTALS: Readonly<UsageTotals> = {
  requests: 0,
  inputTokens: 0,
  outputTokens: 0,
  cacheReadTokens: 0,
  cacheCreationTokens: 0,
};

/** The panel's placeholder for a value that cannot be given. */
export const NO_VALUE = "—";

export const formatCount = formatTokens;

/** A stored counter: a missing, negative or non-numeric count is 0, so one odd report cannot spoil the sums. */
export function tokenCount(value: number | undefined): number {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? Math.round(value) : 0;
}

/** The UTC calendar day of a moment. */
export function utcDate(at: Date | number = Date.now()): string {
  return new Date(at).toISOString().slice(0, 10);
}

/** The day `days` after `date` (negative: before). */
export function addDays(date: string, days: number): string {
  const [y, m, d] = date.split("-").map(Number);
  return new Date(Date.UTC(y, m - 1, d + days)).toISOString().slice(0, 10);
}

/** 0 for Monday … 6 for Sunday. */
function weekdayFromMonday(date: string): number {
  return (new Date(`${date}T00:00:00Z`).getUTCDay() + 6) % 7;
}

/** Input plus output: what "tokens" means in the panel. */
export function dayTokens(record: UsageDayRecord): number {
  return record.entries.reduce((sum, e) => sum + e.inputTokens + e.outputTokens, 0);
}

// ---------------------------------------------------------------------------
// Periods and aggregation

export type UsagePeriod = "all" | "month" | "week" | "today";
export const USAGE_PERIODS: readonly UsagePeriod[] = ["all", "month", "week", "today"];

/** The first day of the period, or null for no limit; the period always ends today. */
export function periodStart(period: UsagePeriod, today: string): string | null {
  switch (period) {
    case "all":
      return null;
    case "month":
      return `${today.slice(0, 8)}01`;
    case "week":
      return addDays(today, -6);
    case "today":
      return today;
  }
}

export interface RankRow {
  name: string;
  requests: number;
  tokens: number;
}

export interface UsageSummary {
  totals: UsageTotals;
  byModel: RankRow[];
  bySkill: RankRow[];
}

function ranking(rows: Map<string, RankRow>): RankRow[] {
  return [...rows.values()].sort((a, b) => b.tokens - a.tokens);
}

export function summarize(records: readonly UsageDayRecord[], period: UsagePeriod, today: string): UsageSummary {
  const start = periodStart(period, today);
  const totals = { ...ZERO_TOTALS };
  const models = new Map<string, RankRow>();
  const skills = new Map<string, RankRow>();
  const add = (rows: Map<string, RankRow>, name: string, entry: UsageEntry) => {
    const row = rows.get(name) ?? { name, requests: 0, tokens: 0 };
    row.requests += entry.requests;
    row.tokens += entry.inputTokens + entry.outputTokens;
    rows.set(name, row);
  };
  for (const record of records) {
    if ((start !== null && record.date < start) || record.date > today) continue;
    for (const entry of record.entries) {
      totals.requests += entry.requests;
      totals.inputTokens += entry.inputTokens;
      totals.outputTokens += entry.outputTokens;
      totals.cacheReadTokens += entry.cacheReadTokens;
      totals.cacheCreationTokens += entry.cacheCreationTokens;
      add(models, entry.model, entry);
      if (entry.skill !== null) add(skills, entry.skill, entry);
    }
  }
  return { totals, byModel: ranking(models), bySkill: ranking(skills) };
}

/** Cache reads as a share of all input, as a whole percentage; null when there was no input at all. */
export function cacheHitRate(totals: UsageTotals): number | null {
  const all = totals.inputTokens + totals.cacheReadTokens + totals.cacheCreationTokens;
  return all === 0 ? null : Math.round((totals.cacheReadTokens / all) * 100);
}

// ---------------------------------------------------------------------------
// Heat map and daily chart

export const HEATMAP_WEEKS = 52;

export interface HeatCell {
  date: string;
  tokens: number;
  /** 0 (no usage) to 4. */
  step: number;
  future: boolean;
}

function tokensByDate(records: readonly UsageDayRecord[]): Map<string, number> {
  return new Map(records.map((r) => [r.date, dayTokens(r)]));
}

function heatStep(tokens: number, scale: number): number {
  if (tokens <= 0) return 0;
  const ratio = tokens / scale;
  if (ratio <= 0.25) return 1;
  if (ratio <= 0.5) return 2;
  if (ratio <= 0.75) return 3;
  return 4;
}

/**
 * 52 weeks of 7 days, column by column, Monday first; the last column is the
 * current week. Today is left out of the scale so that a busy morning does
 * not wash out the rest of the year; with no other usage the scale is four
 * times the busiest cell, which puts a first day of use on the lightest step.
 */
export function heatmapCells(records: readonly UsageDayRecord[], today: string): HeatCell[] {
  const byDate = tokensByDate(records);
  const first = addDays(today, -weekdayFromMonday(today) - (HEATMAP_WEEKS - 1) * 7);
  const days = Array.from({ length: HEATMAP_WEEKS * 7 }, (_, i) => {
    const date = addDays(first, i);
    const future = date > today;
    return { date, future, tokens: future ? 0 : (byDate.get(date) ?? 0) };
  });
  const otherMax = Math.max(0, ...days.filter((d) => d.date !== today).map((d) => d.tokens));
  const scale = otherMax > 0 ? otherMax : Math.max(1, 4 * Math.max(0, ...days.map((d) => d.tokens)));
  return days.map((d) => ({ ...d, step: heatStep(d.tokens, scale) }));
}

export const DAILY_DAYS = 30;

export interface DailyBar {
  date: string;
  tokens: number;
  /** Height as a percentage of the chart. */
  height: number;
}

/** The last 30 days up to today; a day with usage stays visible however small it is. */
export function dailyBars(records: readonly UsageDayRecord[], today: string): DailyBar[] {
  const byDate = tokensByDate(records);
  const days = Array.from({ length: DAILY_DAYS }, (_, i) => {
    const date = addDays(today, i - (DAILY_DAYS - 1));
    return { date, tokens: byDate.get(date) ?? 0 };
  });
  const max = Math.max(1, ...days.map((d) => d.tokens));
  return days.map((d) => ({ ...d, height: d.tokens > 0 ? Math.max(6, (d.tokens / max) * 100) : 1 }));
}

/** "2025-03-07" as "2025.03.07". */
export function dottedDate(date: string): string {
  return date.replaceAll("-", ".");
}

/** "2025-03-07" as "03/07". */
export function monthDay(date: string): string {
  return `${date.slice(5, 7)}/${date.slice(8, 10)}`;
}

import { describe, expect, it } from "vitest";
import { addDays, cacheHitRate, dailyBars, heatmapCells, summarize, ZERO_TOTALS, type UsageDayRecord, type UsageEntry } from "./usageStats";

const TODAY = "2025-03-12"; // a Wednesday

const entry = (model: string, skill: string | null, inputTokens: number, outputTokens: number, extra: Partial<UsageEntry> = {}): UsageEntry => ({
  model,
  skill,
  requests: 1,
  inputTokens,
  outputTokens,
  cacheReadTokens: 0,
  cacheCreationTokens: 0,
  ...extra,
});
const day = (date: string, ...entries: UsageEntry[]): UsageDayRecord => ({ date, entries });

const RECORDS: UsageDayRecord[] = [
  day("2025-02-27", entry("model-a", null, 1000, 500)),
  day("2025-03-01", entry("model-b", "pdf", 200, 100, { requests: 2, cacheReadTokens: 300, cacheCreationTokens: 100 })),
  day("2025-03-06", entry("model-a", "pdf", 50, 50), entry("model-b", "xlsx", 10, 10)),
  day(TODAY, entry("model-b", null, 5, 5, { cacheReadTokens: 5 })),
  // A day after today (a clock set back) belongs to no period.
  day("2025-03-13", entry("model-c", "late", 9999, 9999)),
];

describe("period totals and rankings", () => {
  it.each([
    ["all", { requests: 6, inputTokens: 1265, outputTokens: 665, cacheReadTokens: 305, cacheCreationTokens: 100 }, [["model-a", 1600], ["model-b", 330]], [["pdf", 400], ["xlsx", 20]]],
    ["month", { requests: 5, inputTokens: 265, outputTokens: 165, cacheReadTokens: 305, cacheCreationTokens: 100 }, [["model-b", 330], ["model-a", 100]], [["pdf", 400], ["xlsx", 20]]],
    ["week", { requests: 3, inputTokens: 65, outputTokens: 65, cacheReadTokens: 5, cacheCreationTokens: 0 }, [["model-a", 100], ["model-b", 30]], [["pdf", 100], ["xlsx", 20]]],
    ["today", { requests: 1, inputTokens: 5, outputTokens: 5, cacheReadTokens: 5, cacheCreationTokens: 0 }, [["model-b", 10]], []],
  ] as const)("%s", (period, totals, models, skills) => {
    const summary = summarize(RECORDS, period, TODAY);
    expect(summary.totals).toEqual(totals);
    expect(summary.byModel.map((r) => [r.name, r.tokens])).toEqual(models);
    expect(summary.bySkill.map((r) => [r.name, r.tokens])).toEqual(skills);
  });

  it("counts requests per ranked row", () => {
    expect(summarize(RECORDS, "all", TODAY).bySkill[0]).toEqual({ name: "pdf", requests: 3, tokens: 400 });
  });

  it.each([
    ["no input of any kind", { ...ZERO_TOTALS }, null],
    ["output only", { ...ZERO_TOTALS, outputTokens: 50 }, null],
    ["reads of a third", { ...ZERO_TOTALS, inputTokens: 100, cacheReadTokens: 100, cacheCreationTokens: 100 }, 33],
    ["mostly cached", { ...ZERO_TOTALS, inputTokens: 100, cacheReadTokens: 300, cacheCreationTokens: 100 }, 60],
  ])("cache hit rate: %s", (_, totals, rate) => expect(cacheHitRate(totals)).toBe(rate));
});

describe("heat map", () => {
  it("lays out 52 Monday-first weeks ending with the current one", () => {
    const cells = heatmapCells([], TODAY);
    expect(cells).toHaveLength(364);
    expect(cells[0].date).toBe("2024-03-18"); // the Monday 51 weeks before Monday 2025-03-10
    expect(cells[357].date).toBe("2025-03-10");
    expect(cells.at(-1)?.date).toBe("2025-03-16");
    expect(cells.filter((c) => c.future).map((c) => c.date)).toEqual(["2025-03-13", "2025-03-14", "2025-03-15", "2025-03-16"]);
  });

  it("puts a first day of use on the lightest step", () => {
    const cells = heatmapCells([day(TODAY, entry("m", null, 40, 2))], TODAY);
    expect(cells.find((c) => c.date === TODAY)).toMatchObject({ tokens: 42, step: 1 });
    expect(cells.filter((c) => c.step > 0)).toHaveLength(1);
  });

  it("scales by the busiest day other than today", () => {
    const values: [string, number][] = [
      ["2025-03-01", 100],
      ["2025-03-02", 25],
      ["2025-03-03", 26],
      ["2025-03-04", 50],
      ["2025-03-05", 75],
      ["2025-03-06", 76],
      [TODAY, 1000],
    ];
    const cells = heatmapCells(values.map(([date, tokens]) => day(date, entry("m", null, tokens, 0))), TODAY);
    const stepOf = (date: string) => cells.find((c) => c.date === date)?.step;
    expect(values.map(([date]) => stepOf(date))).toEqual([4, 1, 2, 2, 3, 4, 4]);
    expect(stepOf("2025-03-07")).toBe(0);
  });

  it("week starts follow the UTC calendar on a Sunday and a Monday", () => {
    expect(heatmapCells([], "2025-03-16").at(-1)?.date).toBe("2025-03-16");
    expect(heatmapCells([], "2025-03-17").filter((c) => c.future)).toHaveLength(6);
    expect(addDays("2024-02-28", 1)).toBe("2024-02-29");
  });
});

describe("daily chart", () => {
  it("shows the last 30 days against the busiest one, keeping small days visible", () => {
    const bars = dailyBars(
      [day("2025-02-10", entry("m", null, 999, 0)), day("2025-02-11", entry("m", null, 100, 100)), day("2025-03-01", entry("m", null, 1, 1)), day(TODAY, entry("m", null, 50, 50))],
      TODAY,
    );
    expect(bars).toHaveLength(30);
    expect(bars[0].date).toBe("2025-02-11");
    expect(bars.at(-1)?.date).toBe(TODAY);
    const height = (date: string) => bars.find((b) => b.date === date)?.height;
    expect([height("2025-02-11"), height(TODAY), height("2025-03-01"), height("2025-03-02")]).toEqual([100, 50, 6, 1]);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { addDays, type UsageDayRecord } from "./usageStats";
import { MAX_DAY_RECORDS, USAGE_STATS_STORAGE_KEY, useUsageStatsStore, type TurnUsage } from "./usageStatsStore";
import { recordTurnUsage } from "./usageTracker";

const store = () => useUsageStatsStore.getState();

const turn = (over: Partial<TurnUsage> = {}): TurnUsage => ({
  sessionId: "c1",
  model: "model-a",
  skill: null,
  inputTokens: 100,
  outputTokens: 20,
  cacheReadTokens: 0,
  cacheCreationTokens: 0,
  ...over,
});

const stored = () => JSON.parse(localStorage.getItem(USAGE_STATS_STORAGE_KEY) ?? "null");

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date("2025-03-12T10:00:00Z"));
  useUsageStatsStore.setState({ records: [], conversationTotals: {} });
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

describe("recording a turn", () => {
  it.each([
    ["late evening west of UTC", "2025-03-09T23:30:00-05:00", "2025-03-10"],
    ["early morning east of UTC", "2025-03-10T07:00:00+09:00", "2025-03-09"],
    ["the last second of a UTC day", "2025-12-31T23:59:59Z", "2025-12-31"],
  ])("files the turn under the UTC day (%s)", (_, at, date) => {
    vi.setSystemTime(new Date(at));
    store().recordTurn(turn());
    expect(store().records.map((r) => r.date)).toEqual([date]);
  });

  it("keeps one entry per skill and model within a day, null skill being its own entry", () => {
    store().recordTurn(turn({ skill: "pdf", inputTokens: 10, outputTokens: 1, cacheReadTokens: 5 }));
    store().recordTurn(turn({ skill: null, inputTokens: 20, outputTokens: 2 }));
    store().recordTurn(turn({ skill: "pdf", inputTokens: 30, outputTokens: 3, cacheCreationTokens: 7 }));
    store().recordTurn(turn({ skill: null, model: "model-b", inputTokens: 1, outputTokens: 1 }));
    store().recordTurn(turn({ skill: null, inputTokens: 40, outputTokens: 4 }));

    expect(store().getRecord("2025-03-12")?.entries).toEqual([
      { skill: "pdf", model: "model-a", requests: 2, inputTokens: 40, outputTokens: 4, cacheReadTokens: 5, cacheCreationTokens: 7 },
      { skill: null, model: "model-a", requests: 2, inputTokens: 60, outputTokens: 6, cacheReadTokens: 0, cacheCreationTokens: 0 },
      { skill: null, model: "model-b", requests: 1, inputTokens: 1, outputTokens: 1, cacheReadTokens: 0, cacheCreationTokens: 0 },
    ]);
  });

  it("ignores a turn with neither input nor output, even with cache counts", () => {
    store().recordTurn(turn({ inputTokens: 0, outputTokens: 0, cacheReadTokens: 500, cacheCreationTokens: 50 }));
    expect(store().records).toEqual([]);
    expect(store().conversationTotals).toEqual({});
    expect(localStorage.getItem(USAGE_STATS_STORAGE_KEY)).toBeNull();
  });

  it("keeps running totals per conversation, persisted, until cleared", () => {
    store().recordTurn(turn({ sessionId: "c1", inputTokens: 100, outputTokens: 10, cacheReadTokens: 3 }));
    vi.setSystemTime(new Date("2025-03-13T10:00:00Z"));
    store().recordTurn(turn({ sessionId: "c1", model: "model-b", skill: "pdf", inputTokens: 200, outputTokens: 20, cacheCreationTokens: 4 }));
    store().recordTurn(turn({ sessionId: "c2", inputTokens: 1, outputTokens: 1 }));

    expect(store().getConversationUsage("c1")).toEqual({ requests: 2, inputTokens: 300, outputTokens: 30, cacheReadTokens: 3, cacheCreationTokens: 4 });
    expect(stored()).toEqual({ version: 2, state: { records: store().records, conversationTotals: store().conversationTotals } });

    store().clearConversationUsage("c1");
    expect(store().getConversationUsage("c1")).toBeUndefined();
    expect(store().getConversationUsage("c2")?.requests).toBe(1);
    expect(Object.keys(stored().state.conversationTotals)).toEqual(["c2"]);
  });

  it("keeps the newest 90 days when a 91st day arrives, whatever the stored order", () => {
    // Stored newest first, so dropping from the front would lose the wrong end.
    const days: UsageDayRecord[] = Array.from({ length: MAX_DAY_RECORDS }, (_, i) => ({
      date: addDays("2025-03-11", -i),
      entries: [{ skill: null, model: "m", requests: 1, inputTokens: 1, outputTokens: 1, cacheReadTokens: 0, cacheCreationTokens: 0 }],
    }));
    useUsageStatsStore.setState({ records: days });

    store().recordTurn(turn());

    const dates = store().records.map((r) => r.date);
    expect(dates).toHaveLength(MAX_DAY_RECORDS);
    expect(dates).not.toContain(addDays("2025-03-11", -(MAX_DAY_RECORDS - 1)));
    expect(dates).toContain("2025-03-12");
    expect(dates).toContain(addDays("2025-03-11", -(MAX_DAY_RECORDS - 2)));
    expect(store().getRecentRecords(2).map((r) => r.date)).toEqual(["2025-03-11", "2025-03-12"]);
    expect(store().getRecentRecords(0)).toEqual([]);
  });
});

describe("the tracker", () => {
  it("maps the loop's usage onto the store, counting absent figures as 0", async () => {
    await recordTurnUsage("c1", "model-a", "pdf", { inputTokens: 100, outputTokens: 5, cacheReadInputTokens: 40 });
    await recordTurnUsage("c1", "model-a", "pdf", { outputTokens: 7, cacheCreationInputTokens: 9 });
    await recordTurnUsage("c1", "model-a", "pdf", { cacheReadInputTokens: 1000 });

    expect(store().getRecord("2025-03-12")?.entries).toEqual([
      { skill: "pdf", model: "model-a", requests: 2, inputTokens: 100, outputTokens: 12, cacheReadTokens: 40, cacheCreationTokens: 9 },
    ]);
  });

  it("drops the turn quietly when the store cannot save", async () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota exceeded");
    });
    await expect(recordTurnUsage("c1", "model-a", null, { inputTokens: 1, outputTokens: 1 })).resolves.toBeUndefined();
  });
});

describe("stored state", () => {
  it("gives a version 1 state empty conversation totals and keeps its records", async () => {
    const records: UsageDayRecord[] = [
      { date: "2025-03-01", entries: [{ skill: "pdf", model: "m", requests: 3, inputTokens: 30, outputTokens: 3, cacheReadTokens: 0, cacheCreationTokens: 0 }] },
    ];
    localStorage.setItem(USAGE_STATS_STORAGE_KEY, JSON.stringify({ version: 1, state: { records } }));

    await useUsageStatsStore.persist.rehydrate();

    expect(store().records).toEqual(records);
    expect(store().conversationTotals).toEqual({});
    expect(stored()).toEqual({ version: 2, state: { records, conversationTotals: {} } });
  });
});

import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { loopLinks, resetLoopLinks } from "../../agent/loop/loopLinks";
import { initLocaleSetting } from "../../settings/i18n";
import { TokenUsageChip } from "../chat/ChatBars";
import { connectUsageStats } from "./connect";
import { UsageStatsPanel } from "./UsageStatsPanel";
import type { UsageEntry } from "./usageStats";
import { useUsageStatsStore } from "./usageStatsStore";

const entry = (over: Partial<UsageEntry>): UsageEntry => ({
  skill: null,
  model: "model-a",
  requests: 1,
  inputTokens: 0,
  outputTokens: 0,
  cacheReadTokens: 0,
  cacheCreationTokens: 0,
  ...over,
});

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date("2025-03-12T10:00:00Z"));
  initLocaleSetting("en-US");
  useUsageStatsStore.setState({ records: [], conversationTotals: {} });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  resetLoopLinks();
  initLocaleSetting("system");
  localStorage.clear();
});

const cardText = (label: string) => screen.getByText(label).parentElement?.textContent;

describe("UsageStatsPanel", () => {
  it("shows the chosen period's totals, the year's activity, the last 30 days and the rankings", async () => {
    useUsageStatsStore.setState({
      records: [
        { date: "2025-03-01", entries: [entry({ model: "model-b", skill: "pdf", requests: 2, inputTokens: 1200, outputTokens: 300, cacheReadTokens: 300, cacheCreationTokens: 100 })] },
        { date: "2025-03-12", entries: [entry({ inputTokens: 100, outputTokens: 100 })] },
      ],
    });
    render(<UsageStatsPanel />);

    const allTime = await screen.findByRole("button", { name: "All time" });
    expect(allTime.getAttribute("aria-pressed")).toBe("true");
    expect(cardText("Requests")).toBe("Requests3");
    expect(cardText("Input tokens")).toBe("Input tokens1.3kcache 300");
    expect(cardText("Output tokens")).toBe("Output tokens400");
    expect(cardText("Cache hit rate")).toBe("Cache hit rate18%1.7k total");
    expect(screen.getByTestId("usage-by-model").textContent).toBe("By Modelmodel-b1.5kmodel-a200");
    expect(screen.getByTestId("usage-by-skill").textContent).toBe("By Skillpdf1.5k");

    fireEvent.click(screen.getByRole("button", { name: "Today" }));
    expect(screen.getByRole("button", { name: "Today" }).getAttribute("aria-pressed")).toBe("true");
    expect(cardText("Requests")).toBe("Requests1");
    expect(cardText("Input tokens")).toBe("Input tokens100");
    expect(cardText("Cache hit rate")).toBe("Cache hit rate0%200 total");
    expect(screen.getByTestId("usage-by-skill").textContent).toBe("By Skill—");

    const heatmap = screen.getByTestId("usage-heatmap");
    const cells = heatmap.querySelectorAll<HTMLElement>("[data-date]");
    expect(cells).toHaveLength(364);
    const cell = (date: string) => heatmap.querySelector<HTMLElement>(`[data-date="${date}"]`)!;
    expect([cell("2025-03-01").dataset.step, cell("2025-03-12").dataset.step, cell("2025-03-11").dataset.step]).toEqual(["4", "1", "0"]);

    // The tip stays 110 px clear of the card's right edge.
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      return (this.dataset.date ? { left: 590, width: 8, top: 100 } : { left: 0, width: 600, top: 0 }) as DOMRect;
    });
    fireEvent.mouseEnter(cell("2025-03-12"));
    expect(screen.getByRole("tooltip").textContent).toBe("2025.03.12: 200 tokens used");
    expect(screen.getByRole("tooltip").style.left).toBe("490px");
    fireEvent.mouseEnter(cell("2025-03-11"));
    expect(screen.getByRole("tooltip").textContent).toBe("2025.03.11: no data");

    const chart = screen.getByTestId("usage-daily-chart");
    expect(chart.querySelectorAll("[data-date]")).toHaveLength(30);
    expect(chart.textContent).toContain("02/11");
    expect(chart.textContent).toContain("03/12");
  });
});

describe("the chat footer's token chip", () => {
  it("shows the totals of turns the agent loop records for its conversation", async () => {
    connectUsageStats();
    render(<TokenUsageChip conversationId="c1" />);
    expect(screen.queryByTestId("token-chip")).toBeNull();

    await act(async () => {
      loopLinks().recordTurnUsage("c1", "model-a", null, { inputTokens: 1200, outputTokens: 300, cacheReadInputTokens: 50 });
      loopLinks().recordTurnUsage("c2", "model-a", null, { inputTokens: 9999, outputTokens: 1 });
    });

    const chip = await screen.findByTestId("token-chip");
    expect(chip.textContent).toBe("1.5k · 1 request");
    expect(chip.title).toBe("Input: 1.2k (cache 50) · Output: 300 · 1 request");
  });
});

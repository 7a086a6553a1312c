import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { paceAfter, usePacedText } from "./pacedText";

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] }));
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("usePacedText", () => {
  it("holds a streaming text while the last drawing's wait runs, draws what came at its end, and the whole text once the stream ends", () => {
    const box = { current: null };
    let drawCost = 0;
    const { result, rerender } = renderHook(({ text, streaming }) => {
      const shown = usePacedText(text, streaming, box);
      // A drawing that takes `drawCost` milliseconds of the page's time.
      vi.advanceTimersByTime(drawCost);
      return shown;
    }, { initialProps: { text: "a", streaming: true } });
    expect(result.current).toBe("a");

    drawCost = 30;
    rerender({ text: "ab", streaming: true });
    expect(result.current).toBe("ab");
    // The next 60 ms (twice the 30 ms the drawing took) are left to the rest of the page.
    drawCost = 0;
    rerender({ text: "abc", streaming: true });
    rerender({ text: "abcd", streaming: true });
    expect(result.current).toBe("ab");
    act(() => vi.advanceTimersByTime(paceAfter(30)));
    expect(result.current).toBe("abcd");

    drawCost = 200;
    rerender({ text: "abcde", streaming: true });
    drawCost = 0;
    rerender({ text: "abcdef", streaming: true });
    expect(result.current).toBe("abcde");
    rerender({ text: "abcdefg", streaming: false });
    expect(result.current).toBe("abcdefg");
  });

  it("never waits longer than a quarter of a second between drawings", () => {
    expect(paceAfter(5)).toBe(10);
    expect(paceAfter(1000)).toBe(250);
  });
});

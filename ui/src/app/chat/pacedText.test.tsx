import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { paceAfter, usePacedText } from "./pacedText";

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] }));
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("usePacedText", () => {
  it("holds a streaming text while the last drawing's wait runs, draws what came at its end, and the whole text once the stream ends", () => {
    let drawCost = 0;
    const { result, rerender } = renderHook(
      ({ text, streaming }) => {
        const shown = usePacedText(text, streaming);
        // A drawing that takes `drawCost` milliseconds of the page's time.
        vi.advanceTimersByTime(drawCost);
        return shown;
      },
      { initialProps: { text: "a", streaming: true } },
    );
    expect(result.current).toBe("a");

    drawCost = 30;
    rerender({ text: "ab", streaming: true });
    expect(result.current).toBe("ab");
    // The drawing ends with the next frame after its 30 ms; twice as long is then left to the rest of the page.
    drawCost = 0;
    act(() => vi.advanceTimersByTime(16));
    rerender({ text: "abc", streaming: true });
    rerender({ text: "abcd", streaming: true });
    expect(result.current).toBe("ab");
    act(() => vi.advanceTimersByTime(paceAfter(30) - 16 - 1));
    expect(result.current).toBe("ab");
    act(() => vi.advanceTimersByTime(250));
    expect(result.current).toBe("abcd");

    act(() => vi.advanceTimersByTime(16));
    rerender({ text: "abcde", streaming: true });
    expect(result.current).toBe("abcd");
    rerender({ text: "abcdef", streaming: false });
    expect(result.current).toBe("abcdef");
  });

  it("leaves the page twice a drawing's time, three times while the user is busy, and never waits over a quarter of a second", () => {
    expect([paceAfter(5), paceAfter(5, true), paceAfter(1000), paceAfter(1000, true)]).toEqual([10, 15, 250, 250]);
  });
});

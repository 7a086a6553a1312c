import { act, cleanup, render } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Turn } from "./turns";
import { FIRST_TURNS, chunkTurns, useTurnWindow, type TurnChunk } from "./turnWindow";

const turn = (key: string): Turn => ({ key, messages: [] });
const turnsOf = (count: number, prefix = "t") => Array.from({ length: count }, (_, i) => turn(`${prefix}${i}`));
const shape = (chunks: TurnChunk[]) => chunks.map((chunk) => [chunk.key, chunk.first, chunk.turns.map((t) => t.key).join(",")]);

describe("chunkTurns", () => {
  const turns = turnsOf(6);
  const batches = new Map([
    ["t1", -2],
    ["t2", -1],
    ["t3", -1],
    ["t4", 0],
  ]);

  it("groups the drawn turns by the batch they came in with; newer turns join the last chunk", () => {
    expect(shape(chunkTurns(turns, 1, batches, []))).toEqual([
      ["batch--2", 1, "t1"],
      ["batch--1", 2, "t2,t3"],
      ["batch-0", 4, "t4,t5"],
    ]);
  });

  it("keeps each chunk's key when its first turn is deleted, and turns drawn again on top join the chunk below", () => {
    const withoutT2 = turns.filter((t) => t.key !== "t2");
    expect(shape(chunkTurns(withoutT2, 1, batches, []))).toEqual([
      ["batch--2", 1, "t1"],
      ["batch--1", 2, "t3"],
      ["batch-0", 3, "t4,t5"],
    ]);
    expect(shape(chunkTurns(turns, 0, batches, []))[0]).toEqual(["batch--2", 0, "t0,t1"]);
  });

  it("hands back the earlier chunk objects that did not change", () => {
    const before = chunkTurns(turns, 1, batches, []);
    const changed = [...turns.slice(0, 5), turn("t5")];
    const after = chunkTurns(changed, 1, batches, before);
    expect(after[0]).toBe(before[0]);
    expect(after[1]).toBe(before[1]);
    expect(after[2]).not.toBe(before[2]);
  });
});

// Content whose chunks are laid out 100 px a turn under a 24 px padding, in a column scrolled by hand.
function Column({ id, turns, scroll }: { id: string; turns: Turn[]; scroll: { top: number } }) {
  const [content, setContent] = useState<HTMLDivElement | null>(null);
  const { chunks } = useTurnWindow(id, turns, content, (delta) => (scroll.top += delta), false);
  return (
    <div>
      <div ref={setContent}>
        {chunks.map((chunk) => (
          <div key={chunk.key} data-turns={chunk.turns.length}>
            {chunk.turns.map((t) => (
              <p key={t.key}>{t.key}</p>
            ))}
          </div>
        ))}
      </div>
    </div>
  );
}

describe("useTurnWindow", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    Object.defineProperty(HTMLElement.prototype, "offsetTop", {
      configurable: true,
      get(this: HTMLElement) {
        let top = 24;
        for (let sibling = this.previousElementSibling; sibling; sibling = sibling.previousElementSibling) {
          top += Number((sibling as HTMLElement).dataset.turns ?? 0) * 100;
        }
        return top;
      },
    });
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    delete (HTMLElement.prototype as { offsetTop?: number }).offsetTop;
  });

  const drawn = () => Array.from(document.querySelectorAll("p"), (p) => p.textContent);
  // Each batch is drawn from a timer that the one before it set.
  const drawBatches = async () => {
    for (let round = 0; round < 100 && vi.getTimerCount() > 0; round++) await act(async () => vi.runOnlyPendingTimersAsync());
  };

  it("opens on the newest turns, draws the older ones above, and keeps the view where it was", async () => {
    const turns = turnsOf(40);
    const scroll = { top: 0 };
    render(<Column id="c1" turns={turns} scroll={scroll} />);
    expect(drawn()).toEqual(turns.slice(-FIRST_TURNS).map((t) => t.key));
    // The user reads the third of the newest turns.
    scroll.top = 250;

    await drawBatches();
    expect(drawn()).toEqual(turns.map((t) => t.key));
    expect(scroll.top).toBe(250 + (40 - FIRST_TURNS) * 100);
  });

  it("opens another conversation on its newest turns again", async () => {
    const scroll = { top: 0 };
    const { rerender } = render(<Column id="c1" turns={turnsOf(30)} scroll={scroll} />);
    await drawBatches();
    expect(drawn()).toHaveLength(30);

    const other = turnsOf(20, "o");
    rerender(<Column id="c2" turns={other} scroll={scroll} />);
    expect(drawn()).toEqual(other.slice(-FIRST_TURNS).map((t) => t.key));
  });
});

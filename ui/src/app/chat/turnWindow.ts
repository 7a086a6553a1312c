// A long conversation opens on its newest turns only; the older ones are
// drawn above them a batch at a time in the background, each batch sized to
// keep the page responsive, while what the user looks at stays where it is.
// Each batch stays a unit of its own (a chunk), so drawing the next batch
// does not go over every turn drawn before.

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { Turn } from "./turns";

/** Turns drawn when a conversation opens: more than a column's height. */
export const FIRST_TURNS = 12;
/**
 * Time one batch of older turns should take to draw, in milliseconds: short
 * while the user types, clicks or scrolls, or an answer streams in; longer
 * otherwise, since each batch also costs a repaint of the column.
 */
const BUSY_BATCH_MS = 30;
const QUIET_BATCH_MS = 100;
/** Input this recent (milliseconds) counts as the user being busy. */
const INPUT_RECENT_MS = 1000;
const MAX_BATCH = 50;

let lastInput = -Infinity;
const noteInput = () => {
  lastInput = performance.now();
};

/**
 * How far to scroll the column so that what was shown first before new
 * elements were put above it is again where it was: the distance from the
 * new first element (which took its place) to the old one, `added` places on.
 */
export function prependShift(content: Element, added: number): number {
  const first = content.children[0] as HTMLElement | undefined;
  const anchor = content.children[added] as HTMLElement | undefined;
  if (!first || !anchor || added <= 0) return 0;
  return anchor.offsetTop - first.offsetTop;
}

/** Consecutive drawn turns that came in together; `first` is the index of its first turn. */
export interface TurnChunk {
  key: string;
  first: number;
  turns: Turn[];
}

const sameTurns = (a: readonly Turn[], b: readonly Turn[]) => a.length === b.length && a.every((turn, index) => turn === b[index]);

/**
 * The drawn turns (from `hidden` on) as chunks: runs of turns with the same
 * batch in `batches` (by turn key). A turn without one (a newer turn) joins
 * the turn before it. A chunk equal to one of `previous` is that same
 * object, so its view is not drawn again.
 */
export function chunkTurns(turns: readonly Turn[], hidden: number, batches: ReadonlyMap<string, number>, previous: readonly TurnChunk[]): TurnChunk[] {
  const chunks: TurnChunk[] = [];
  let current: TurnChunk | null = null;
  // Turns without a batch at the top (drawn again after deletions) join the chunk below them.
  const known = turns.slice(hidden).find((turn) => batches.has(turn.key));
  let batchId = known ? (batches.get(known.key) ?? 0) : 0;
  for (let index = hidden; index < turns.length; index++) {
    const turn = turns[index];
    const own = batches.get(turn.key) ?? batchId;
    if (!current || own !== batchId) {
      batchId = own;
      current = { key: `batch-${own}`, first: index, turns: [] };
      chunks.push(current);
    }
    current.turns.push(turn);
  }
  const before = new Map(previous.map((chunk) => [chunk.key, chunk]));
  return chunks.map((chunk) => {
    const earlier = before.get(chunk.key);
    return earlier && earlier.first === chunk.first && sameTurns(earlier.turns, chunk.turns) ? earlier : chunk;
  });
}

export interface TurnWindow {
  /** The turns before this index are drawn in the background, after the conversation opened. */
  background: number;
  /** The drawn turns, in chunks. */
  chunks: TurnChunk[];
}

interface WindowState {
  key: string;
  hidden: number;
  background: number;
  /** The batch each drawn turn came in with, by turn key: 0 when the conversation opened, then -1, -2, ... */
  batches: Map<string, number>;
  lastBatch: number;
}

function openedState(key: string, turns: readonly Turn[]): WindowState {
  const hidden = Math.max(0, turns.length - FIRST_TURNS);
  return { key, hidden, background: hidden, batches: new Map(turns.slice(hidden).map((turn) => [turn.key, 0])), lastBatch: 0 };
}

/**
 * Which turns of the conversation to draw. `content` is the element whose
 * children are the drawn chunks, in order; `shiftBy` scrolls the column to
 * make up for chunks put in above; `running` tells whether the
 * conversation's agent is at work.
 */
export function useTurnWindow(
  conversationId: string | null,
  turns: readonly Turn[],
  content: HTMLElement | null,
  shiftBy: (delta: number) => void,
  running: boolean,
): TurnWindow {
  // A conversation that is loading has no turns yet: it opens on its newest ones once they arrive.
  const key = `${conversationId ?? ""}:${turns.length > 0}`;
  const [state, setState] = useState(() => openedState(key, turns));
  const current = state.key === key ? state : openedState(key, turns);
  if (state.key !== key) setState(current);
  // After deletions the newest turns still fill the column.
  const hidden = Math.min(current.hidden, Math.max(0, turns.length - FIRST_TURNS));

  const latest = useRef(turns);
  latest.current = turns;
  const previousChunks = useRef<TurnChunk[]>([]);
  const chunks = chunkTurns(turns, hidden, current.batches, previousChunks.current);
  useEffect(() => {
    previousChunks.current = chunks;
  });

  // Milliseconds one turn took to draw in the last batch, and when the batch under way started.
  const batch = useRef({ msPerTurn: 10, startedAt: 0 });
  const runningNow = useRef(running);
  runningNow.current = running;
  const drawn = useRef({ key, hidden, firstChunk: chunks[0]?.key });

  // Older turns came in above: keep the view where it was, and size the next batch by this one's time.
  useLayoutEffect(() => {
    const before = drawn.current;
    drawn.current = { key, hidden, firstChunk: chunks[0]?.key };
    if (before.key !== key || hidden >= before.hidden) return;
    // Each chunk is one element of the column's content.
    const added = chunks.findIndex((chunk) => chunk.key === before.firstChunk);
    if (content && added > 0) shiftBy(prependShift(content, added));
    if (batch.current.startedAt > 0) {
      const spent = Math.max(1, performance.now() - batch.current.startedAt);
      batch.current = { msPerTurn: spent / (before.hidden - hidden), startedAt: 0 };
    }
  }, [key, hidden, content, shiftBy, chunks]);

  // The next batch, once the last one is in the page and events waiting for the page had their turn.
  useEffect(() => {
    if (hidden === 0) return;
    const events = ["keydown", "pointerdown", "wheel"] as const;
    for (const name of events) window.addEventListener(name, noteInput, { capture: true, passive: true });
    const timer = setTimeout(() => {
      const startedAt = performance.now();
      const busy = runningNow.current || startedAt - lastInput < INPUT_RECENT_MS;
      const size = Math.min(MAX_BATCH, Math.max(1, Math.floor((busy ? BUSY_BATCH_MS : QUIET_BATCH_MS) / batch.current.msPerTurn)));
      batch.current = { ...batch.current, startedAt };
      setState((now) => {
        if (now.key !== key) return now;
        const next = Math.max(0, Math.min(now.hidden, hidden) - size);
        // The map only grows, and each turn keeps the batch it came in with.
        const id = now.lastBatch - 1;
        for (const turn of latest.current.slice(next, hidden)) if (!now.batches.has(turn.key)) now.batches.set(turn.key, id);
        return { ...now, hidden: next, lastBatch: id };
      });
    }, 0);
    return () => {
      clearTimeout(timer);
      for (const name of events) window.removeEventListener(name, noteInput, { capture: true });
    };
  }, [key, hidden]);

  return { background: current.background, chunks };
}

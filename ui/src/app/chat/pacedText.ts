// A text that streams in is drawn at most about as often as drawing it
// allows: when one drawing of it (Markdown, highlighting, layout) takes a
// good part of a frame, the next waits a little, so that the frames between
// stay free for typing and scrolling. A short answer is drawn every frame;
// the whole text is drawn at once when the stream ends.

import { useLayoutEffect, useReducer, useRef, type RefObject } from "react";

/** After a drawing, the page gets this many times its length for everything else: a third at most goes to drawing. */
const WAIT_PER_COST = 2;
/** Never longer than this between two drawings, however slow they are. */
const MAX_WAIT_MS = 250;

/** How long to wait after a drawing that took `costMs`, before the next. */
export function paceAfter(costMs: number): number {
  return Math.min(MAX_WAIT_MS, costMs * WAIT_PER_COST);
}

/**
 * The part of `text` to draw now. `box` is the element the text is drawn
 * in: reading its height after a drawing makes the cost include layout.
 */
export function usePacedText(text: string, streaming: boolean, box: RefObject<HTMLElement | null>): string {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const state = useRef({
    shown: text,
    drawnAt: 0,
    wait: 0,
    /** When the drawing of a new text began; null when none is under way. */
    startedAt: null as number | null,
    timer: 0 as ReturnType<typeof setTimeout> | 0,
  });
  const now = performance.now();
  const paced = state.current;
  const ww = window as unknown as { __renders?: number };
  ww.__renders = (ww.__renders ?? 0) + 1;
  if (!streaming || text === paced.shown || now - paced.drawnAt >= paced.wait) {
    if (text !== paced.shown) paced.startedAt = now;
    paced.shown = text;
  } else if (!paced.timer) {
    // What came in meanwhile is drawn when the wait is over, even if nothing more comes.
    paced.timer = setTimeout(() => {
      paced.timer = 0;
      redraw();
    }, paced.wait - (now - paced.drawnAt));
  }
  const shown = paced.shown;

  useLayoutEffect(() => {
    if (paced.startedAt === null) return;
    void box.current?.offsetHeight;
    const end = performance.now();
    paced.wait = paceAfter(end - paced.startedAt);
    const w = window as unknown as { __costs?: number[]; __renders?: number };
    (w.__costs ??= []).push(end - paced.startedAt);
    paced.drawnAt = end;
    paced.startedAt = null;
  }, [shown, paced, box]);
  useLayoutEffect(
    () => () => {
      if (paced.timer) clearTimeout(paced.timer);
    },
    [paced],
  );
  return shown;
}

// A text that streams in is drawn at most about as often as drawing it
// allows: when one drawing of it (Markdown, highlighting, layout, painting)
// takes a good part of a frame, the next waits a little, so that the frames
// between stay free for input. The wait is the same while the user types: a
// longer one leaves more text for the next drawing, which then holds up the
// keys that much longer. A short answer is drawn every frame; the whole text
// is drawn at once when the stream ends.

import { useLayoutEffect, useReducer, useRef } from "react";

/** After a drawing, the page gets this many times its length for everything else: a third at most goes to drawing. */
const WAIT_PER_COST = 2;
/** Never longer than this between two drawings, however slow they are. */
const MAX_WAIT_MS = 250;

/** How long to wait after a drawing that took `costMs`, before the next. */
export function paceAfter(costMs: number): number {
  return Math.min(MAX_WAIT_MS, costMs * WAIT_PER_COST);
}

/** The part of `text` to draw now. */
export function usePacedText(text: string, streaming: boolean): string {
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
    const started = paced.startedAt;
    if (started === null) return;
    paced.startedAt = null;
    // The drawing is over when the next frame begins: its layout and painting count too.
    const frame = requestAnimationFrame(() => {
      const end = performance.now();
      paced.wait = paceAfter(end - started);
      paced.drawnAt = end;
    });
    return () => cancelAnimationFrame(frame);
  }, [shown, paced]);
  useLayoutEffect(
    () => () => {
      if (paced.timer) clearTimeout(paced.timer);
    },
    [paced],
  );
  return shown;
}

// A text that streams in is drawn at most about as often as drawing it
// allows: when one drawing of it (Markdown, highlighting, layout, painting)
// takes a good part of a frame, the next waits a little, longer while the
// user types, so that the frames between stay free for input. A short answer
// is drawn every frame; the whole text is drawn at once when the stream ends.

import { useLayoutEffect, useReducer, useRef } from "react";

/** After a drawing, the page gets this many times its length for everything else: a third at most goes to drawing. */
const WAIT_PER_COST = 2;
/** While the user types, clicks or scrolls, a quarter at most: their input comes first (a longer wait leaves more text for the next drawing, which then holds the keys up longer). */
const BUSY_WAIT_PER_COST = 3;
/** Input this recent (milliseconds) counts as the user being busy. */
const INPUT_RECENT_MS = 1000;
/** Never longer than this between two drawings, however slow they are. */
const MAX_WAIT_MS = 250;

let lastInput = -Infinity;
let watchingInput = false;

function watchInput(): void {
  if (watchingInput || typeof window === "undefined") return;
  watchingInput = true;
  const note = () => {
    lastInput = performance.now();
  };
  for (const name of ["keydown", "pointerdown", "wheel"]) window.addEventListener(name, note, { capture: true, passive: true });
}

/** How long to wait after a drawing that took `costMs`, before the next; longer while the user is busy. */
export function paceAfter(costMs: number, busy = false): number {
  return Math.min(MAX_WAIT_MS, costMs * (busy ? BUSY_WAIT_PER_COST : WAIT_PER_COST));
}

/** The part of `text` to draw now. */
export function usePacedText(text: string, streaming: boolean): string {
  watchInput();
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
      paced.wait = paceAfter(end - started, end - lastInput < INPUT_RECENT_MS);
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

// Keeps a popup that is placed beside its anchor inside the window: when its
// natural place would run past an edge, it is moved back by that much.

import { useLayoutEffect, useState, type RefObject } from "react";

/** Room left between a popup and the window's edge. */
export const WINDOW_MARGIN_PX = 8;

export interface Shift {
  x: number;
  y: number;
}

/** How far a box must move to lie inside a window of the given size (as far as it fits at all). */
export function shiftIntoWindow(box: { left: number; top: number; right: number; bottom: number }, width: number, height: number, margin = WINDOW_MARGIN_PX): Shift {
  let x = 0;
  if (box.right > width - margin) x = width - margin - box.right;
  if (box.left + x < margin) x = margin - box.left;
  let y = 0;
  if (box.bottom > height - margin) y = height - margin - box.bottom;
  if (box.top + y < margin) y = margin - box.top;
  return { x, y };
}

/**
 * The shift that keeps `ref`'s element inside the window while `open`;
 * measured where the element would be without it, again when the window
 * changes size. Apply it as a translation.
 */
export function useKeepInWindow(ref: RefObject<HTMLElement | null>, open: boolean): Shift {
  const [shift, setShift] = useState<Shift>({ x: 0, y: 0 });
  useLayoutEffect(() => {
    if (!open) {
      setShift({ x: 0, y: 0 });
      return;
    }
    const measure = () => {
      const element = ref.current;
      if (!element) return;
      const previous = element.style.translate;
      element.style.translate = "";
      const rect = element.getBoundingClientRect();
      element.style.translate = previous;
      const next = shiftIntoWindow(rect, window.innerWidth, window.innerHeight);
      setShift((current) => (current.x === next.x && current.y === next.y ? current : next));
    };
    measure();
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, [ref, open]);
  return shift;
}

/** The style that applies a shift (nothing when there is none). */
export function shiftStyle(shift: Shift): { translate?: string } {
  return shift.x === 0 && shift.y === 0 ? {} : { translate: `${shift.x}px ${shift.y}px` };
}

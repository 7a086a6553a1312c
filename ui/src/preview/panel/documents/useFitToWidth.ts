// Scales a drawn document down to the width its outer element offers. The
// document keeps its own layout width (its scroll width); only the scale
// changes, so a page never reflows when the panel is resized.

import { useEffect, useState } from "react";

export interface FitOptions {
  /** The largest scale allowed; 1 keeps a narrow document at its own size. */
  maxScale?: number;
  /** CSS pixels kept free on each side of the outer element. */
  padding?: number;
}

export interface Fit {
  scale: number;
  scaledWidth: number;
  scaledHeight: number;
}

const INITIAL: Fit = { scale: 1, scaledWidth: 0, scaledHeight: 0 };

export function useFitToWidth(outer: HTMLElement | null, content: HTMLElement | null, { maxScale = 1, padding = 0 }: FitOptions = {}): Fit {
  const [fit, setFit] = useState<Fit>(INITIAL);

  useEffect(() => {
    if (!outer || !content) return undefined;
    let frame: number | null = null;

    const measure = () => {
      frame = null;
      const available = outer.clientWidth - 2 * padding;
      const natural = content.scrollWidth;
      if (available <= 0 || natural <= 0) return;
      const scale = Math.min(maxScale, available / natural);
      const next = { scale, scaledWidth: natural * scale, scaledHeight: content.scrollHeight * scale };
      setFit((last) =>
        last.scale === next.scale && last.scaledWidth === next.scaledWidth && last.scaledHeight === next.scaledHeight ? last : next,
      );
    };
    // Resize bursts (dragging the panel's edge) are measured once per frame.
    const schedule = () => {
      if (frame === null) frame = requestAnimationFrame(measure);
    };

    const observer = new ResizeObserver(schedule);
    observer.observe(outer);
    observer.observe(content);
    schedule();

    return () => {
      observer.disconnect();
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, [outer, content, maxScale, padding]);

  return fit;
}

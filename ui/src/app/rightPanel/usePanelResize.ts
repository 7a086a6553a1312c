// Dragging the panel's left edge. While a drag runs, the document keeps the
// column-resize cursor and selects no text; both come back when the drag
// ends, also when the panel goes away in the middle of it.

import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { draggedWidth } from "./panelLayout";

export interface PanelResize {
  /** The width the user dragged to; null until a drag, and again after `resetKey` changes. */
  width: number | null;
  dragging: boolean;
  /** The grip's mouse-down handler, given the width shown at that moment. */
  startDrag(event: ReactMouseEvent, shownWidth: number): void;
}

export function usePanelResize(resetKey: unknown): PanelResize {
  const [width, setWidth] = useState<number | null>(null);
  const [dragging, setDragging] = useState(false);
  const [key, setKey] = useState(resetKey);
  const stopDrag = useRef<(() => void) | null>(null);

  // What the panel shows changed: the dragged width belonged to the last face.
  if (key !== resetKey) {
    setKey(resetKey);
    setWidth(null);
  }

  const endDrag = useCallback(() => {
    const stop = stopDrag.current;
    stopDrag.current = null;
    stop?.();
  }, []);

  useEffect(() => endDrag, [endDrag]);

  const startDrag = useCallback(
    (event: ReactMouseEvent, shownWidth: number) => {
      if (event.button !== 0) return;
      event.preventDefault();
      event.stopPropagation();
      endDrag();

      const startX = event.clientX;
      const body = document.body.style;
      const cursor = body.cursor;
      const userSelect = body.userSelect;
      body.cursor = "col-resize";
      body.userSelect = "none";

      const move = (moved: MouseEvent) => setWidth(draggedWidth(shownWidth, startX, moved.clientX));
      document.addEventListener("mousemove", move);
      document.addEventListener("mouseup", endDrag);
      stopDrag.current = () => {
        document.removeEventListener("mousemove", move);
        document.removeEventListener("mouseup", endDrag);
        body.cursor = cursor;
        body.userSelect = userSelect;
        setDragging(false);
      };
      setDragging(true);
    },
    [endDrag],
  );

  return { width, dragging, startDrag };
}

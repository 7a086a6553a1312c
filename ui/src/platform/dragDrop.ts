import type { UnlistenFn } from "./bridge";
import { listen } from "./event";
import type { PhysicalPosition } from "./windowOps";

/**
 * Files dragged onto the window from other programs, with their paths (the page's own HTML
 * drop events carry none). Positions are in the page's CSS pixels.
 */
export type DragDropEvent =
  | { type: "enter"; paths: string[]; position: PhysicalPosition }
  | { type: "over"; position: PhysicalPosition }
  | { type: "drop"; paths: string[]; position: PhysicalPosition }
  | { type: "leave" };

/** The native events behind `onDragDropEvent`, sent to the window under the drag. */
export const DRAG_EVENTS = {
  enter: "window:drag-enter",
  over: "window:drag-over",
  drop: "window:drag-drop",
  leave: "window:drag-leave",
} as const;

interface DragPayload {
  paths?: string[];
  position?: PhysicalPosition;
}

/** Calls `handler` for each drag event of this window; resolves with one function that stops all four. */
export async function onDragDropEvent(handler: (event: DragDropEvent) => void): Promise<UnlistenFn> {
  const origin = { x: 0, y: 0 };
  const stops: UnlistenFn[] = [];
  const stopAll = () => stops.forEach((stop) => stop());
  try {
    stops.push(
      await listen<DragPayload>(DRAG_EVENTS.enter, (e) =>
        handler({ type: "enter", paths: e.payload?.paths ?? [], position: e.payload?.position ?? origin }),
      ),
      await listen<DragPayload>(DRAG_EVENTS.over, (e) => handler({ type: "over", position: e.payload?.position ?? origin })),
      await listen<DragPayload>(DRAG_EVENTS.drop, (e) =>
        handler({ type: "drop", paths: e.payload?.paths ?? [], position: e.payload?.position ?? origin }),
      ),
      await listen<DragPayload>(DRAG_EVENTS.leave, () => handler({ type: "leave" })),
    );
  } catch (reason) {
    stopAll();
    throw reason;
  }
  return stopAll;
}

// The right-hand panel's widths: what it shows sets its width until the
// user drags its left edge, and a drag stays within fixed limits.

import { extensionOf } from "../../base/pathUtils";

export const SECTIONS_WIDTH = 280;
export const PREVIEW_WIDTH = 420;
/** Slides need more room to be readable. */
export const PRESENTATION_PREVIEW_WIDTH = 520;
export const MIN_DRAG_WIDTH = 220;
export const MAX_DRAG_WIDTH = 800;
export const GRIP_WIDTH = 5;

const PRESENTATION_EXTENSIONS: ReadonlySet<string> = new Set(["pptx", "ppt"]);

/** The width for what the panel shows, before any drag. */
export function naturalWidth(previewPath: string | null): number {
  if (!previewPath) return SECTIONS_WIDTH;
  return PRESENTATION_EXTENSIONS.has(extensionOf(previewPath)) ? PRESENTATION_PREVIEW_WIDTH : PREVIEW_WIDTH;
}

/** The width while dragging: the grip is on the left, so moving left widens the panel. */
export function draggedWidth(startWidth: number, startX: number, currentX: number): number {
  return Math.min(MAX_DRAG_WIDTH, Math.max(MIN_DRAG_WIDTH, startWidth + (startX - currentX)));
}

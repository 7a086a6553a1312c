import { requirePageApi } from "./bridge";

/** The label of the window this page runs in ("main", "cu-overlay", "cu-stop-btn"). */
export function currentWindowLabel(): string {
  return requirePageApi().window.label;
}

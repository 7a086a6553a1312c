// Highlighted code is heavy in the page (an element with its own style for
// every token). A view that draws much code out of sight, such as the older
// turns of a long conversation, can provide a watcher here: code blocks under
// it show their text plain until they come near the visible area. Without a
// watcher, code is highlighted at once.

import { createContext } from "react";

export interface NearViewWatcher {
  /** Calls `onNear` once, when `element` comes near the visible area; the returned function stops watching. */
  watch(element: Element, onNear: () => void): () => void;
}

export const DeferredHighlightContext = createContext<NearViewWatcher | null>(null);

/**
 * A watcher over the scrolling element `root`: near means within one visible
 * height above or below what it shows. Null where the page cannot observe
 * intersections; code is then highlighted at once.
 */
export function createNearViewWatcher(root: Element): (NearViewWatcher & { disconnect(): void }) | null {
  if (typeof IntersectionObserver === "undefined") return null;
  const waiting = new Map<Element, () => void>();
  const observer = new IntersectionObserver(
    (entries) => {
      for (const entry of entries) {
        if (!entry.isIntersecting) continue;
        const onNear = waiting.get(entry.target);
        waiting.delete(entry.target);
        observer.unobserve(entry.target);
        onNear?.();
      }
    },
    { root, rootMargin: "100% 0px" },
  );
  return {
    watch(element, onNear) {
      waiting.set(element, onNear);
      observer.observe(element);
      return () => {
        waiting.delete(element);
        observer.unobserve(element);
      };
    },
    disconnect() {
      waiting.clear();
      observer.disconnect();
    },
  };
}

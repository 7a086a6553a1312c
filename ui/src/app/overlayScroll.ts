/** How long the scroll thumb stays visible after the last scroll. */
export const SCROLL_THUMB_MS = 1000;

/**
 * Shows the scroll thumb of "overlay-scroll" elements only while they
 * scroll: adds "is-scrolling" on each scroll and removes it SCROLL_THUMB_MS
 * after the element's last scroll. Returns a function that undoes it.
 */
export function installOverlayScroll(doc: Document = document): () => void {
  const timers = new Map<Element, ReturnType<typeof setTimeout>>();

  const onScroll = (event: Event) => {
    const el = event.target;
    if (!(el instanceof Element) || !el.classList.contains("overlay-scroll")) return;
    el.classList.add("is-scrolling");
    clearTimeout(timers.get(el));
    timers.set(
      el,
      setTimeout(() => {
        el.classList.remove("is-scrolling");
        timers.delete(el);
      }, SCROLL_THUMB_MS),
    );
  };

  // Scroll events do not bubble; the capture phase sees every element's.
  doc.addEventListener("scroll", onScroll, { capture: true, passive: true });
  return () => {
    doc.removeEventListener("scroll", onScroll, { capture: true });
    for (const timer of timers.values()) clearTimeout(timer);
    timers.clear();
  };
}

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SCROLL_THUMB_MS, installOverlayScroll } from "./overlayScroll";

describe("overlay scroll thumbs", () => {
  let uninstall: () => void;

  beforeEach(() => {
    vi.useFakeTimers();
    uninstall = installOverlayScroll();
  });
  afterEach(() => {
    uninstall();
    vi.useRealTimers();
    document.body.innerHTML = "";
  });

  it("marks an overlay-scroll element while it scrolls, until a quiet second after the last scroll", () => {
    const list = document.createElement("div");
    list.className = "overlay-scroll";
    const plain = document.createElement("div");
    document.body.append(list, plain);

    list.dispatchEvent(new Event("scroll"));
    plain.dispatchEvent(new Event("scroll"));
    expect(list.classList.contains("is-scrolling")).toBe(true);
    expect(plain.classList.contains("is-scrolling")).toBe(false);

    vi.advanceTimersByTime(SCROLL_THUMB_MS - 200);
    list.dispatchEvent(new Event("scroll")); // restarts the timer
    vi.advanceTimersByTime(SCROLL_THUMB_MS - 1);
    expect(list.classList.contains("is-scrolling")).toBe(true);
    vi.advanceTimersByTime(1);
    expect(list.classList.contains("is-scrolling")).toBe(false);
  });
});

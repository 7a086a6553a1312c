// Keeps the column of turns at its newest content while the agent works,
// without fighting a user who scrolls up to read: scrolling up more than a
// few pixels stops the following, scrolling back to the bottom resumes it.

import { useCallback, useEffect, useRef, useState, type RefCallback } from "react";

export const NEAR_BOTTOM_PX = 100;
export const SUPPRESS_MS = 800;
export const PIN_SLACK_PX = 10;

export interface AutoScroll {
  /** Attach to the scrolling column (a callback ref: the column may appear after the view). */
  containerRef: RefCallback<HTMLDivElement>;
  isAtBottom: boolean;
  scrollToBottom(): void;
  resetToBottom(): void;
  /**
   * Runs `move`, which scrolls the column to keep content in place (turns
   * above the view measured), and takes the scroll it causes as the view's
   * own, not the user's.
   */
  ownScroll(move: () => void): void;
}

export function isNearBottom(element: { scrollTop: number; clientHeight: number; scrollHeight: number }): boolean {
  return element.scrollTop + element.clientHeight >= element.scrollHeight - NEAR_BOTTOM_PX;
}

export function useAutoScroll({ following }: { following: boolean }): AutoScroll {
  const [element, setElement] = useState<HTMLDivElement | null>(null);
  const elementRef = useRef<HTMLDivElement | null>(null);
  elementRef.current = element;
  const [isAtBottom, setIsAtBottom] = useState(true);
  const stick = useRef(true);
  const ownJump = useRef(false);
  const suppressUntil = useRef(0);
  const followingRef = useRef(following);
  followingRef.current = following;

  const jump = useCallback(() => {
    const element = elementRef.current;
    if (!element) return;
    const max = element.scrollHeight - element.clientHeight;
    // A jump that moves nothing sends no scroll event, so it must not swallow the next one.
    if (Math.abs(element.scrollTop - max) < 1) return;
    ownJump.current = true;
    element.scrollTop = max;
  }, []);

  const scrollToBottom = useCallback(() => {
    stick.current = true;
    setIsAtBottom(true);
    suppressUntil.current = performance.now() + SUPPRESS_MS;
    jump();
  }, [jump]);

  const ownScroll = useCallback((move: () => void) => {
    const element = elementRef.current;
    const before = element?.scrollTop;
    move();
    // Only a move sends a scroll event; flagging one that moved nothing would swallow the user's next.
    if (element && element.scrollTop !== before) ownJump.current = true;
  }, []);

  // Scroll events: the user's own scrolling decides whether to stick.
  useEffect(() => {
    if (!element) return;
    const onScroll = () => {
      if (ownJump.current) {
        ownJump.current = false;
        return;
      }
      if (performance.now() < suppressUntil.current || followingRef.current) return;
      const near = isNearBottom(element);
      stick.current = near;
      setIsAtBottom(near);
    };
    element.addEventListener("scroll", onScroll, { passive: true });
    return () => element.removeEventListener("scroll", onScroll);
  }, [element]);

  // Content changes: one check per frame, except while following (the pin loop does it then).
  useEffect(() => {
    if (!element) return;
    let frame = 0;
    const check = () => {
      frame = 0;
      if (followingRef.current) return;
      if (performance.now() < suppressUntil.current) {
        stick.current = true;
        jump();
      } else if (stick.current) jump();
    };
    const schedule = () => {
      if (frame === 0) frame = requestAnimationFrame(check);
    };
    const resize = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(schedule);
    resize?.observe(element);
    for (const child of Array.from(element.children)) resize?.observe(child);
    const mutations = new MutationObserver((records) => {
      for (const record of records) {
        for (const node of Array.from(record.addedNodes)) {
          if (node.parentNode === element && node instanceof Element) resize?.observe(node);
        }
      }
      schedule();
    });
    mutations.observe(element, { childList: true, subtree: true, characterData: true });
    return () => {
      if (frame) cancelAnimationFrame(frame);
      resize?.disconnect();
      mutations.disconnect();
    };
  }, [element, jump]);

  // While following: a per-frame loop pins the column to the bottom until the user scrolls up.
  useEffect(() => {
    if (!following || !element) return;
    let lastPinned = element.scrollTop;
    let lastHeight = element.scrollHeight;
    let frame = 0;
    const loop = () => {
      const max = element.scrollHeight - element.clientHeight;
      const shrunk = element.scrollHeight < lastHeight;
      lastHeight = element.scrollHeight;
      if (stick.current) {
        if (element.scrollTop < lastPinned - PIN_SLACK_PX && !shrunk) {
          stick.current = false;
          setIsAtBottom(false);
        } else if (element.scrollTop < max) {
          ownJump.current = true;
          element.scrollTop = max;
          lastPinned = element.scrollTop;
        } else lastPinned = element.scrollTop;
      } else if (max - element.scrollTop <= PIN_SLACK_PX) {
        stick.current = true;
        setIsAtBottom(true);
        lastPinned = element.scrollTop;
      }
      frame = requestAnimationFrame(loop);
    };
    frame = requestAnimationFrame(loop);
    return () => cancelAnimationFrame(frame);
  }, [following, element]);

  return { containerRef: setElement, isAtBottom, scrollToBottom, resetToBottom: scrollToBottom, ownScroll };
}

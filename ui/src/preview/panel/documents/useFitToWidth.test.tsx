import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useFitToWidth, type FitOptions } from "./useFitToWidth";

// Layout does not exist here: sizes are set by hand, resize notices sent by the test,
// and animation frames run when the test says.
let observers: { callback: () => void; observed: Element[]; connected: boolean }[] = [];
let frames = new Map<number, FrameRequestCallback>();
let nextFrame = 1;

beforeEach(() => {
  observers = [];
  frames = new Map();
  vi.stubGlobal(
    "ResizeObserver",
    class {
      entry = { callback: () => undefined as void, observed: [] as Element[], connected: true };
      constructor(callback: () => void) {
        this.entry.callback = callback;
        observers.push(this.entry);
      }
      observe(element: Element) {
        this.entry.observed.push(element);
      }
      disconnect() {
        this.entry.connected = false;
      }
    },
  );
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => {
    frames.set(nextFrame, callback);
    return nextFrame++;
  });
  vi.stubGlobal("cancelAnimationFrame", (id: number) => frames.delete(id));
});

afterEach(() => {
  vi.unstubAllGlobals();
});

function runFrames() {
  act(() => {
    const due = [...frames.values()];
    frames.clear();
    for (const callback of due) callback(0);
  });
}

function sized(sizes: Partial<Record<"clientWidth" | "scrollWidth" | "scrollHeight", number>>): HTMLElement {
  const element = document.createElement("div");
  for (const [name, value] of Object.entries(sizes)) Object.defineProperty(element, name, { configurable: true, get: () => value });
  return element;
}

function resize(element: HTMLElement, sizes: Partial<Record<"clientWidth" | "scrollWidth" | "scrollHeight", number>>) {
  for (const [name, value] of Object.entries(sizes)) Object.defineProperty(element, name, { configurable: true, get: () => value });
  for (const observer of observers) if (observer.connected) observer.callback();
}

const FIT: FitOptions = { padding: 16, maxScale: 1 };

describe("useFitToWidth", () => {
  it("shows a narrow document at its own size and shrinks a wide one, growing back as the panel widens", () => {
    const outer = sized({ clientWidth: 432 });
    const narrow = sized({ scrollWidth: 300, scrollHeight: 500 });
    const { result, rerender } = renderHook(({ content }) => useFitToWidth(outer, content, FIT), { initialProps: { content: narrow } });
    expect(result.current).toEqual({ scale: 1, scaledWidth: 0, scaledHeight: 0 });
    runFrames();
    expect(result.current).toEqual({ scale: 1, scaledWidth: 300, scaledHeight: 500 });

    const wide = sized({ scrollWidth: 800, scrollHeight: 1000 });
    rerender({ content: wide });
    runFrames();
    // 432 less 16 on each side leaves 400 of the document's 800.
    expect(result.current).toEqual({ scale: 0.5, scaledWidth: 400, scaledHeight: 500 });

    resize(outer, { clientWidth: 632 });
    runFrames();
    expect(result.current.scale).toBe(0.75);
    resize(outer, { clientWidth: 2000 });
    runFrames();
    expect(result.current).toEqual({ scale: 1, scaledWidth: 800, scaledHeight: 1000 });
  });

  it("measures a burst of resizes once, in the next frame", () => {
    const outer = sized({ clientWidth: 432 });
    const content = sized({ scrollWidth: 800, scrollHeight: 100 });
    renderHook(() => useFitToWidth(outer, content, FIT));
    expect(observers[0].observed).toEqual([outer, content]);
    runFrames();
    for (const width of [500, 600, 700]) resize(outer, { clientWidth: width });
    expect(frames.size).toBe(1);
  });

  it("keeps the last fit while either element has no size yet", () => {
    const outer = sized({ clientWidth: 432 });
    const content = sized({ scrollWidth: 0, scrollHeight: 0 });
    const { result } = renderHook(() => useFitToWidth(outer, content, FIT));
    runFrames();
    expect(result.current).toEqual({ scale: 1, scaledWidth: 0, scaledHeight: 0 });
    resize(content, { scrollWidth: 800, scrollHeight: 100 });
    runFrames();
    expect(result.current.scale).toBe(0.5);
    resize(outer, { clientWidth: 0 });
    runFrames();
    expect(result.current.scale).toBe(0.5);
  });

  it("waits for both elements, and stops observing when the view goes away", () => {
    const outer = sized({ clientWidth: 432 });
    const { rerender, unmount } = renderHook(({ content }) => useFitToWidth(outer, content, FIT), {
      initialProps: { content: null as HTMLElement | null },
    });
    expect(observers).toEqual([]);
    rerender({ content: sized({ scrollWidth: 800, scrollHeight: 100 }) });
    unmount();
    expect(observers[0].connected).toBe(false);
    expect(frames.size).toBe(0);
  });
});

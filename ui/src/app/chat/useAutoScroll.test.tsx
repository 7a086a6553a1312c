import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAutoScroll, type AutoScroll } from "./useAutoScroll";

/** A scrolling column with a given content height; the view's height is 500. */
function column() {
  const element = document.createElement("div");
  let top = 0;
  const size = { height: 2000 };
  Object.defineProperty(element, "clientHeight", { get: () => 500 });
  Object.defineProperty(element, "scrollHeight", { get: () => size.height });
  Object.defineProperty(element, "scrollTop", {
    get: () => top,
    set: (value: number) => {
      top = Math.max(0, Math.min(value, size.height - 500));
    },
  });
  return { element, size, userScroll: (value: number) => ((element.scrollTop = value), element.dispatchEvent(new Event("scroll"))) };
}

let result: AutoScroll;
function Probe({ following, element }: { following: boolean; element: HTMLDivElement }) {
  result = useAutoScroll({ following });
  const attach = result.containerRef;
  // Attach the prepared element once, as React would attach the real column.
  if (!(element as { attached?: boolean }).attached) {
    (element as { attached?: boolean }).attached = true;
    queueMicrotask(() => attach(element));
  }
  return null;
}

beforeEach(() => vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame", "setTimeout", "performance"] }));
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const frames = (n = 3) => act(() => vi.advanceTimersByTime(16 * n));

describe("useAutoScroll while following", () => {
  it("stops following when the user scrolls up more than 10 px, and resumes near the bottom", async () => {
    const { element, size, userScroll } = column();
    render(<Probe following element={element} />);
    await act(async () => undefined);
    await frames();
    expect(element.scrollTop).toBe(1500);

    size.height = 2400;
    await frames();
    expect(element.scrollTop).toBe(1900);
    expect(result.isAtBottom).toBe(true);

    userScroll(1850);
    await frames();
    expect(result.isAtBottom).toBe(false);
    size.height = 2800;
    await frames();
    expect(element.scrollTop).toBe(1850);

    userScroll(2295);
    await frames();
    expect(result.isAtBottom).toBe(true);
    await frames();
    expect(element.scrollTop).toBe(2300);
  });

  it("treats a scroll of 10 px or less as no intent to leave", async () => {
    const { element, userScroll } = column();
    render(<Probe following element={element} />);
    await act(async () => undefined);
    await frames();
    userScroll(1492);
    await frames();
    expect(result.isAtBottom).toBe(true);
    expect(element.scrollTop).toBe(1500);
  });
});

describe("useAutoScroll without following", () => {
  it("stays at the bottom when turns above are measured and the list moves the view to make up for them", async () => {
    const { element, size } = column();
    render(<Probe following={false} element={element} />);
    await act(async () => undefined);
    act(() => result.scrollToBottom());
    // The browser reports the jump as a scroll.
    element.dispatchEvent(new Event("scroll"));
    await frames(60);
    expect(element.scrollTop).toBe(1500);

    // An answer grew at the bottom, and turns above came out taller than estimated in the same task.
    size.height = 2500;
    act(() => result.ownScroll(() => (element.scrollTop += 200)));
    element.dispatchEvent(new Event("scroll"));
    element.append(document.createElement("div"));
    await act(async () => undefined);
    await frames();
    expect(result.isAtBottom).toBe(true);
    expect(element.scrollTop).toBe(2000);
  });
});

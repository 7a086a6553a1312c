import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useToastStore } from "./toastStore";

const toasts = () => useToastStore.getState().toasts;
const add = useToastStore.getState().addToast;

beforeEach(() => {
  vi.useFakeTimers();
  useToastStore.setState({ toasts: [] });
});
afterEach(() => {
  for (const toast of toasts()) useToastStore.getState().removeToast(toast.id);
  vi.useRealTimers();
});

describe("useToastStore", () => {
  it.each([
    ["without actions", {}, 3_000],
    ["with actions", { actions: [{ label: "Go", onClick: () => {} }] }, 10_000],
    ["with its own duration", { duration: 500 }, 500],
  ])("removes a toast %s after its duration", (_name, extra, ms) => {
    add({ type: "info", title: "t", ...extra });
    vi.advanceTimersByTime(ms - 1);
    expect(toasts()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(toasts()).toHaveLength(0);
  });

  it("keeps a toast of duration 0 until it is removed", () => {
    const id = add({ type: "error", title: "stays", duration: 0 });
    vi.advanceTimersByTime(60_000);
    expect(toasts().map((t) => t.id)).toEqual([id]);
    useToastStore.getState().removeToast(id);
    expect(toasts()).toEqual([]);
  });

  it("keeps the order added, and a removal's stopped timer never removes a later toast", () => {
    const first = add({ type: "info", title: "first" });
    vi.advanceTimersByTime(1_000);
    useToastStore.getState().removeToast(first);
    const second = add({ type: "success", title: "second" });
    const third = add({ type: "warning", title: "third", duration: 0 });
    vi.advanceTimersByTime(2_500);
    expect(toasts().map((t) => t.id)).toEqual([second, third]);
    vi.advanceTimersByTime(500);
    expect(toasts().map((t) => t.id)).toEqual([third]);
    expect(new Set([first, second, third]).size).toBe(3);
  });
});

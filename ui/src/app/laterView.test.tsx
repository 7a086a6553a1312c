import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { laterView } from "./laterView";

let container: HTMLDivElement;
let root: Root;
beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

const Settings = () => <p data-testid="view">settings</p>;

/** A module load the test finishes by hand. */
function manualLoad() {
  const loads: { resolve: (view: typeof Settings) => void; reject: (error: Error) => void }[] = [];
  const load = vi.fn(() => new Promise<typeof Settings>((resolve, reject) => loads.push({ resolve, reject })));
  return { load, loads };
}

describe("laterView", () => {
  it("draws nothing until its module is there, then the view, loading it once", async () => {
    const { load, loads } = manualLoad();
    const view = laterView(load);
    act(() => root.render(<view.View />));
    expect(container.innerHTML).toBe("");
    void view.preload();
    await act(async () => loads[0].resolve(Settings));
    expect(container.textContent).toBe("settings");
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("once preloaded, draws the view in the first frame it is mounted in", async () => {
    const { load, loads } = manualLoad();
    const view = laterView(load);
    const ready = view.preload();
    loads[0].resolve(Settings);
    await ready;
    act(() => root.render(<view.View />));
    expect(container.textContent).toBe("settings");
  });

  it("tries a failed load again at the next use", async () => {
    const { load, loads } = manualLoad();
    const view = laterView(load);
    const first = view.preload();
    loads[0].reject(new Error("chunk missing"));
    await expect(first).resolves.toBeUndefined();
    void view.preload();
    loads[1].resolve(Settings);
    await act(async () => root.render(<view.View />));
    await vi.waitFor(() => expect(container.textContent).toBe("settings"));
    expect(load).toHaveBeenCalledTimes(2);
  });
});

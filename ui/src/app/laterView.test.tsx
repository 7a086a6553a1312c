import { act } from "react";
import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ErrorBoundary } from "./ErrorBoundary";
import { laterView } from "./laterView";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(cleanup);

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
    const { container } = render(<view.View />);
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
    const { container } = render(<view.View />);
    expect(container.textContent).toBe("settings");
  });

  it("tries a failed load again when mounted again, as the error boundary's retry does", async () => {
    const { load, loads } = manualLoad();
    const view = laterView(load);
    vi.spyOn(console, "error").mockImplementation(() => {});
    const first = render(
      <ErrorBoundary>
        <view.View />
      </ErrorBoundary>,
    );
    await act(async () => loads[0].reject(new Error("chunk missing")));
    expect(first.container.textContent).toContain("Render Error");
    first.unmount();

    const { container } = render(<view.View />);
    await act(async () => loads[1].resolve(Settings));
    expect(container.textContent).toBe("settings");
    expect(load).toHaveBeenCalledTimes(2);
  });

});

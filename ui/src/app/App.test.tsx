import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import { App } from "./App";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("App", () => {
  let fake: FakePlatform;
  let container: HTMLDivElement;
  let root: Root;

  beforeEach(() => {
    fake = createFakePlatform({ app: { version: "3.4.5" } }).install();
    container = document.createElement("div");
    document.body.append(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    fake.uninstall();
  });

  it("shows the product name and the version the native side reports", async () => {
    await act(async () => root.render(<App />));

    expect(container.querySelector('[data-testid="app-root"]')).not.toBeNull();
    expect(container.querySelector('[data-testid="app-title"]')?.textContent).toBe("塔沃AI");
    expect(container.querySelector('[data-testid="app-version"]')?.textContent).toBe("3.4.5");
    expect(fake.callsTo("plugin:app|version")).toHaveLength(1);
  });

  it("leaves the version out when the query fails", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    fake.fail("plugin:app|version", "plugin app not found");

    await act(async () => root.render(<App />));

    expect(container.querySelector('[data-testid="app-title"]')).not.toBeNull();
    expect(container.querySelector('[data-testid="app-version"]')).toBeNull();
    expect(logged).toHaveBeenCalledWith("[App] Version query failed:", "plugin app not found");
  });
});

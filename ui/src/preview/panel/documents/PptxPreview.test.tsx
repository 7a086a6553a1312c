import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakePlatform, type FakePlatform } from "../../../platform/fake";
import { initLocaleSetting } from "../../../settings/i18n";
import { PptxPreview } from "./PptxPreview";

// The presentation library stands in here: it draws what the test says, or fails as it says.
const library = vi.hoisted(() => ({
  made: [] as { options: unknown; file: ArrayBuffer | null; destroyed: number }[],
  draw: (_container: HTMLElement, _file: ArrayBuffer): Promise<void> => Promise.resolve(),
}));
vi.mock("pptx-preview", () => ({
  init: (container: HTMLElement, options: unknown) => {
    const made = { options, file: null as ArrayBuffer | null, destroyed: 0 };
    library.made.push(made);
    return {
      preview: (file: ArrayBuffer) => {
        made.file = file;
        return library.draw(container, file);
      },
      destroy: () => {
        made.destroyed += 1;
      },
    };
  },
}));

let fake: FakePlatform;

beforeEach(() => {
  fake = createFakePlatform().install();
  initLocaleSetting("en-US");
  library.made = [];
  library.draw = (container) => {
    container.innerHTML = '<div class="slide">Quarterly results</div>';
    return Promise.resolve();
  };
});

afterEach(() => {
  cleanup();
  fake.uninstall();
  initLocaleSetting("system");
});

describe("PptxPreview", () => {
  it("draws the slides as a list from exactly the file's bytes, and releases each drawing", async () => {
    fake.files.write("/w/a.pptx", new Uint8Array([1, 2, 3, 4]));
    fake.files.write("/w/b.pptx", new Uint8Array([5, 6]));
    const { rerender, unmount } = render(<PptxPreview path="/w/a.pptx" />);
    expect(screen.getByTestId("document-loading").textContent).toBe("Loading...");

    await waitFor(() => expect(screen.queryByTestId("document-loading")).toBeNull());
    expect(screen.getByTestId("document-content").textContent).toBe("Quarterly results");
    expect(library.made).toHaveLength(1);
    expect(library.made[0].options).toEqual({ width: 960, height: 540, mode: "list" });
    expect([...new Uint8Array(library.made[0].file as ArrayBuffer)]).toEqual([1, 2, 3, 4]);

    rerender(<PptxPreview path="/w/b.pptx" />);
    await waitFor(() => expect(library.made).toHaveLength(2));
    expect(library.made[0].destroyed).toBe(1);
    expect((library.made[1].file as ArrayBuffer).byteLength).toBe(2);

    unmount();
    expect(library.made.map((made) => made.destroyed)).toEqual([1, 1]);
  });

  it("keeps slide text that reads as markup from running", async () => {
    fake.files.write("/w/x.pptx", new Uint8Array([1]));
    library.draw = (container) => {
      container.innerHTML = '<span><img src="x" onerror="alert(1)"><a href="javascript:alert(1)">go</a></span>';
      return Promise.resolve();
    };
    render(<PptxPreview path="/w/x.pptx" />);
    await waitFor(() => expect(screen.queryByTestId("document-loading")).toBeNull());
    const drawn = screen.getByTestId("document-content");
    expect(drawn.querySelector("img")?.hasAttribute("onerror")).toBe(false);
    expect(drawn.querySelector("a")?.hasAttribute("href")).toBe(false);
  });

  it("offers the presentation program and the file manager for a deck the library cannot draw", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    fake.files.write("/w/Old Deck.ppt", new Uint8Array([0xd0, 0xcf, 0x11, 0xe0]));
    library.draw = () => Promise.reject(new Error("Can't find end of central directory"));
    render(<PptxPreview path="/w/Old Deck.ppt" />);

    const card = await screen.findByTestId("pptx-fallback");
    expect(card.textContent).toContain("Old Deck.ppt");
    expect(card.textContent).toContain("In-app preview does not support this PPT. Open in PowerPoint to view the full slides.");
    expect(logged).toHaveBeenCalledWith("[PptxPreview] Failed to render:", expect.any(Error));

    fireEvent.click(screen.getByRole("button", { name: "Open in PowerPoint" }));
    fireEvent.click(screen.getByRole("button", { name: "Show in File Manager" }));
    await waitFor(() =>
      expect(fake.desktop.opened).toEqual([
        { how: "path", target: "/w/Old Deck.ppt" },
        { how: "reveal", target: ["/w/Old Deck.ppt"] },
      ]),
    );
  });

  it("logs a refused open or reveal from the card", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    fake.fail("plugin:opener|open_path", "no default application");
    fake.fail("plugin:opener|reveal_item_in_dir", "no file manager");
    render(<PptxPreview path="/w/missing.pptx" />);
    fireEvent.click(await screen.findByRole("button", { name: "Open in PowerPoint" }));
    fireEvent.click(screen.getByRole("button", { name: "Show in File Manager" }));
    await waitFor(() => {
      expect(logged).toHaveBeenCalledWith("[PptxPreview] Failed to open with default app:", "no default application");
      expect(logged).toHaveBeenCalledWith("[PptxPreview] Failed to reveal in dir:", "no file manager");
    });
  });
});

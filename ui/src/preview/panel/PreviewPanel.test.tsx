import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TooltipProvider } from "../../components/Tooltip";
import { usePreviewStore } from "../previewStore";
import { createFakePlatform, type FakePlatform } from "../../platform/fake";
import { initLocaleSetting } from "../../settings/i18n";
import { serveFramePage } from "../blocks/testing";
import { PreviewPanel } from "./PreviewPanel";

let fake: FakePlatform;

beforeEach(() => {
  fake = createFakePlatform().install();
  initLocaleSetting("en-US");
  usePreviewStore.setState({ previewFilePath: null });
});

afterEach(() => {
  cleanup();
  fake.uninstall();
  initLocaleSetting("system");
});

function preview(path: string | null) {
  act(() => usePreviewStore.setState({ previewFilePath: path }));
}

function renderPanel(path: string) {
  usePreviewStore.setState({ previewFilePath: path });
  return render(
    <TooltipProvider>
      <PreviewPanel />
    </TooltipProvider>,
  );
}

const LINE_NUMBER = ".react-syntax-highlighter-line-number";
const root = () => screen.getByTestId("file-preview");
const reads = () => fake.calls.filter((call) => call.cmd.startsWith("plugin:fs|read"));

describe("PreviewPanel views", () => {
  it("renders Markdown as formatted text", async () => {
    fake.files.write("/w/notes.md", "# Plan\n\n- **first** step");
    renderPanel("/w/notes.md");
    expect(root().dataset.kind).toBe("markdown");
    expect(root().dataset.path).toBe("/w/notes.md");
    const heading = await screen.findByRole("heading", { name: "Plan" });
    expect(heading.tagName).toBe("H1");
    expect(screen.getByText("first").tagName).toBe("STRONG");
  });

  it("numbers the lines of code, colouring only languages with a grammar", async () => {
    fake.files.write("/w/a.ts", "const a = 1;\nexport { a };\n");
    fake.files.write("/w/c.yaml", "key: value\nlist: [1, 2]");
    fake.files.write("/w/d.xml", '<root attr="x"><child/></root>');
    renderPanel("/w/a.ts");
    const source = await screen.findByTestId("preview-source");
    expect(source.querySelectorAll(LINE_NUMBER)).toHaveLength(3);
    expect(source.querySelector(".token")?.textContent).toBe("const");
    expect((source.querySelector(LINE_NUMBER) as HTMLElement).style.color).toBe("#666");

    preview("/w/c.yaml");
    await waitFor(() => expect(screen.getByTestId("preview-source").querySelector("code")?.textContent).toContain("key: value"));
    expect(screen.getByTestId("preview-source").querySelectorAll(LINE_NUMBER)).toHaveLength(2);
    expect(screen.getByTestId("preview-source").querySelector(".token")).toBeNull();

    preview("/w/d.xml");
    await waitFor(() => expect(screen.getByTestId("preview-source").querySelector(".token")).not.toBeNull());
  });

  it("shows plain text wrapped as it is", async () => {
    fake.files.write("/w/run.log", "line one\n<b>not markup</b>");
    renderPanel("/w/run.log");
    const text = await screen.findByTestId("preview-text");
    expect(text.textContent).toBe("line one\n<b>not markup</b>");
    expect(text.querySelector("b")).toBeNull();
  });

  it("shows an empty file in its kind's view rather than as unsupported", async () => {
    fake.files.write("/w/empty.txt", "");
    renderPanel("/w/empty.txt");
    expect((await screen.findByTestId("preview-text")).textContent).toBe("");
    expect(screen.queryByTestId("preview-unsupported")).toBeNull();
  });

  it("offers the file manager for a kind it cannot show, without reading the file", async () => {
    fake.files.write("/w/App.vue", "<template/>");
    renderPanel("/w/App.vue");
    expect(screen.getByText("This file type is not supported for preview")).toBeTruthy();
    fireEvent.click(screen.getByTestId("preview-reveal"));
    await waitFor(() => expect(fake.desktop.opened).toEqual([{ how: "reveal", target: ["/w/App.vue"] }]));
    expect(reads()).toEqual([]);
  });

  it("hands document kinds to their view, which reads the file itself", async () => {
    fake.files.write("/w/Deck.PPT", "an old binary deck");
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    renderPanel("/w/Deck.PPT");
    expect(root().dataset.kind).toBe("pptx");
    // The presentation library cannot draw the old format: its view offers the default application.
    fireEvent.click(await screen.findByTestId("pptx-open-default", {}, { timeout: 10000 }));
    await waitFor(() => expect(fake.desktop.opened).toEqual([{ how: "path", target: "/w/Deck.PPT" }]));
    expect(logged).toHaveBeenCalledWith("[PptxPreview] Failed to render:", expect.anything());
    // The panel neither checks nor reads a document: only its view reads it, once.
    expect(fake.calls.filter((call) => call.cmd.startsWith("plugin:fs|")).map((call) => call.cmd)).toEqual(["plugin:fs|read_file"]);
  });

  it("reads a CSV file's text before its view takes over", async () => {
    fake.files.write("/w/t.csv", "a,b\n1,2");
    renderPanel("/w/t.csv");
    expect((await screen.findByTestId("data-table")).textContent).toBe("ab12");
    expect(reads().map((call) => call.args)).toEqual([{ path: "/w/t.csv" }]);
  });
});

describe("PreviewPanel images", () => {
  it("shows a data URL directly, under the fixed title, without touching the file system", () => {
    const url = "data:image/png;base64,iVBORw0KGgo=";
    renderPanel(url);
    expect(screen.getByTestId("file-preview-title").textContent).toBe("图片预览");
    const image = screen.getByTestId("preview-image") as HTMLImageElement;
    expect(image.getAttribute("src")).toBe(url);
    expect(image.alt).toBe("图片预览");
    expect(fake.calls).toEqual([]);
  });

  it("shows an image file through an object URL and releases it when the path changes or the panel closes", async () => {
    fake.files.write("/w/a.png", new Uint8Array([137, 80, 78, 71]));
    fake.files.write("/w/b.svg", "<svg/>");
    let n = 0;
    const created: Blob[] = [];
    vi.spyOn(URL, "createObjectURL").mockImplementation((blob) => {
      created.push(blob as Blob);
      return `blob:test/${++n}`;
    });
    const revoked = vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => undefined);

    renderPanel("/w/a.png");
    await waitFor(() => expect(screen.getByTestId("preview-image").getAttribute("src")).toBe("blob:test/1"));
    expect((screen.getByTestId("preview-image") as HTMLImageElement).alt).toBe("a.png");
    expect(created[0].type).toBe("image/png");

    preview("/w/b.svg");
    await waitFor(() => expect(screen.getByTestId("preview-image").getAttribute("src")).toBe("blob:test/2"));
    expect(created[1].type).toBe("image/svg+xml");
    expect(revoked.mock.calls).toEqual([["blob:test/1"]]);

    preview(null);
    expect(revoked.mock.calls).toEqual([["blob:test/1"], ["blob:test/2"]]);
  });
});

describe("PreviewPanel failures and overtaken loads", () => {
  it("names a missing file, and shows a read failure's message or a generic text", async () => {
    renderPanel("/w/gone.md");
    expect((await screen.findByTestId("preview-error")).textContent).toBe("File not found: gone.md");

    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    fake.files.write("/w/bin.txt", "x");
    fake.fail("plugin:fs|read_text_file", "stream did not contain valid UTF-8");
    preview("/w/bin.txt");
    await waitFor(() => expect(screen.getByTestId("preview-error").textContent).toBe("stream did not contain valid UTF-8"));
    expect(logged).toHaveBeenCalledWith("[PreviewPanel] Failed to read file:", "/w/bin.txt", expect.anything());

    fake.handle("plugin:fs|read_text_file", () => Promise.reject(new Error("")));
    fake.files.write("/w/other.txt", "x");
    preview("/w/other.txt");
    await waitFor(() => expect(screen.getByTestId("preview-error").textContent).toBe("Failed to read file"));
    // The header stays usable after a failure.
    fireEvent.click(screen.getByTestId("file-preview-close"));
    expect(usePreviewStore.getState().previewFilePath).toBeNull();
  });

  it("ignores a load that a newer path has overtaken", async () => {
    fake.files.write("/w/slow.txt", "slow text");
    fake.files.write("/w/fast.txt", "fast text");
    let releaseSlow: () => void = () => undefined;
    const slowRead = new Promise<void>((resolve) => (releaseSlow = resolve));
    fake.handle("plugin:fs|read_text_file", async ({ path }) => {
      if (path === "/w/slow.txt") await slowRead;
      return fake.files.read(String(path));
    });

    renderPanel("/w/slow.txt");
    expect(screen.getByTestId("preview-loading")).toBeTruthy();
    preview("/w/fast.txt");
    await waitFor(() => expect(screen.getByTestId("preview-text").textContent).toBe("fast text"));
    await act(async () => {
      releaseSlow();
      await slowRead;
    });
    expect(screen.getByTestId("preview-text").textContent).toBe("fast text");
  });
});

describe("PreviewPanel HTML", () => {
  let stopServing: () => void;
  beforeEach(() => {
    stopServing = serveFramePage();
  });
  afterEach(() => stopServing());

  const shownIn = (frame: HTMLElement) => (frame as HTMLIFrameElement).contentDocument?.body.innerHTML;

  it("runs each page in a script-only frame of its own and keeps the chosen mode for the next page", async () => {
    const page = "<html><body><script>document.body.textContent = 'ran';</script></body></html>";
    fake.files.write("/w/site/index.html", page);
    fake.files.write("/w/site/about.htm", "<h1>About</h1>");
    renderPanel("/w/site/index.html");

    const frame = await screen.findByTestId("preview-html-frame");
    expect(frame.getAttribute("sandbox")).toBe("allow-scripts");
    expect(frame.getAttribute("src")).toBe("/widget-frame.html");
    expect(frame.hasAttribute("srcdoc")).toBe(false);
    await waitFor(() => expect(shownIn(frame)).toBe("ran"));

    preview("/w/site/about.htm");
    await waitFor(() => expect(shownIn(screen.getByTestId("preview-html-frame"))).toBe("<h1>About</h1>"));

    fireEvent.click(screen.getByTestId("preview-mode-source"));
    const source = screen.getByTestId("preview-source");
    expect(source.querySelector("code")?.textContent).toBe("<h1>About</h1>");
    expect(source.querySelector(".token")).not.toBeNull();
    expect(source.querySelector(LINE_NUMBER)).toBeNull();

    preview("/w/site/index.html");
    await waitFor(() => expect(screen.getByTestId("preview-source").querySelector("code")?.textContent).toContain("document.body.textContent"));
    expect(screen.getByTestId("preview-mode-source").getAttribute("aria-pressed")).toBe("true");

    fireEvent.click(screen.getByTestId("preview-open-browser"));
    await waitFor(() => expect(fake.desktop.opened).toEqual([{ how: "path", target: "/w/site/index.html" }]));
  });

  it("logs a refused open and keeps the preview", async () => {
    fake.files.write("/w/p.html", "<p>x</p>");
    fake.fail("plugin:opener|open_path", "Not allowed to open path /w/p.html");
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    renderPanel("/w/p.html");
    await screen.findByTestId("preview-html-frame");
    fireEvent.click(screen.getByTestId("preview-open-browser"));
    await waitFor(() => expect(logged).toHaveBeenCalledWith("[PreviewPanel] Failed to open in browser:", "Not allowed to open path /w/p.html"));
    expect(screen.getByTestId("preview-html-frame")).toBeTruthy();
  });
});

import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TooltipProvider } from "../../../components/Tooltip";
import { createFakePlatform, type FakePlatform } from "../../../platform/fake";
import { initLocaleSetting } from "../../../settings/i18n";
import { PdfPreview } from "./PdfPreview";

// pdf.js cannot draw here: the view's library module stands in. A "document" is its bytes as
// text: "pages:N" opens with N pages, anything else fails to load with that text.
const pdf = vi.hoisted(() => ({
  opened: [] as string[],
  destroyed: 0,
  drawn: [] as { page: number; scale: number }[],
  goToPage: (_page: number) => undefined as void,
}));
vi.mock("./pdfDocument", () => {
  return {
    openPdf: (bytes: Uint8Array) => {
      const text = new TextDecoder().decode(bytes);
      pdf.opened.push(text);
      const match = /^pages:(\d+)$/.exec(text);
      return {
        promise: match ? Promise.resolve({ numPages: Number(match[1]) }) : Promise.reject(new Error(text)),
        destroy: () => void (pdf.destroyed += 1),
      };
    },
    drawPage: (_doc: unknown, page: number, scale: number, _layers: unknown, goToPage: (page: number) => void) => {
      pdf.drawn.push({ page, scale });
      pdf.goToPage = goToPage;
      return { done: Promise.resolve(), cancel: () => undefined };
    },
  };
});

let fake: FakePlatform;

beforeEach(() => {
  fake = createFakePlatform().install();
  initLocaleSetting("en-US");
  pdf.opened = [];
  pdf.destroyed = 0;
  pdf.drawn = [];
});

afterEach(() => {
  cleanup();
  fake.uninstall();
  initLocaleSetting("system");
});

function renderPdf(path: string) {
  const view = render(
    <TooltipProvider>
      <PdfPreview path={path} />
    </TooltipProvider>,
  );
  return {
    show: (next: string) =>
      view.rerender(
        <TooltipProvider>
          <PdfPreview path={next} />
        </TooltipProvider>,
      ),
  };
}

const button = (id: string) => screen.getByTestId(id) as HTMLButtonElement;
const text = (id: string) => screen.getByTestId(id).textContent;
const lastDrawn = () => pdf.drawn[pdf.drawn.length - 1];

describe("PdfPreview", () => {
  it("pages through the document, never before the first page or past the last", async () => {
    fake.files.write("/w/a.pdf", "pages:3");
    renderPdf("/w/a.pdf");
    expect(screen.queryByTestId("pdf-toolbar")).toBeNull();
    await waitFor(() => expect(text("pdf-page")).toBe("Page 1 / 3"));
    // The page draws once the viewer's module has loaded, a moment after the toolbar shows.
    await waitFor(() => expect(lastDrawn()).toEqual({ page: 1, scale: 1 }));
    expect(button("pdf-prev-page").disabled).toBe(true);
    expect(button("pdf-prev-page").getAttribute("aria-label")).toBe("Previous page");

    fireEvent.click(button("pdf-next-page"));
    fireEvent.click(button("pdf-next-page"));
    await waitFor(() => expect(lastDrawn()).toEqual({ page: 3, scale: 1 }));
    expect(text("pdf-page")).toBe("Page 3 / 3");
    expect(button("pdf-next-page").disabled).toBe(true);
    expect(button("pdf-prev-page").disabled).toBe(false);

    // A link inside the document moves the view too.
    act(() => pdf.goToPage(2));
    expect(text("pdf-page")).toBe("Page 2 / 3");
  });

  it("zooms in quarter steps between 50% and 300%", async () => {
    fake.files.write("/w/a.pdf", "pages:1");
    renderPdf("/w/a.pdf");
    await screen.findByTestId("pdf-toolbar");
    for (let i = 0; i < 3; i++) fireEvent.click(button("pdf-zoom-out"));
    expect(text("pdf-zoom")).toBe("50%");
    expect(button("pdf-zoom-out").disabled).toBe(true);
    for (let i = 0; i < 12; i++) fireEvent.click(button("pdf-zoom-in"));
    expect(text("pdf-zoom")).toBe("300%");
    expect(button("pdf-zoom-in").disabled).toBe(true);
    await waitFor(() => expect(lastDrawn()).toEqual({ page: 1, scale: 3 }));
  });

  it("starts another PDF at its first page with the zoom kept, releasing the last one", async () => {
    fake.files.write("/w/a.pdf", "pages:4");
    fake.files.write("/w/b.pdf", "pages:2");
    const view = renderPdf("/w/a.pdf");
    await screen.findByTestId("pdf-toolbar");
    fireEvent.click(button("pdf-next-page"));
    fireEvent.click(button("pdf-zoom-in"));
    await waitFor(() => expect(lastDrawn()).toEqual({ page: 2, scale: 1.25 }));

    view.show("/w/b.pdf");
    await waitFor(() => expect(text("pdf-page")).toBe("Page 1 / 2"));
    expect(text("pdf-zoom")).toBe("125%");
    await waitFor(() => expect(lastDrawn()).toEqual({ page: 1, scale: 1.25 }));
    expect(pdf.opened).toEqual(["pages:4", "pages:2"]);
    expect(pdf.destroyed).toBe(1);
  });

  it.each([
    { why: "a damaged file", setup: () => fake.files.write("/w/x.pdf", "Invalid PDF structure."), shown: "Invalid PDF structure.", log: "[PdfPreview] PDF load error:" },
    { why: "a file that cannot be read", setup: () => fake.fail("plugin:fs|read_file", "permission denied"), shown: "permission denied", log: "[PdfPreview] Failed to read:" },
  ])("shows the failure's own message for $why", async ({ setup, shown, log }) => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    setup();
    renderPdf("/w/x.pdf");
    expect((await screen.findByTestId("document-error")).textContent).toBe(shown);
    expect(logged).toHaveBeenCalledWith(log, expect.anything());
    expect(screen.queryByTestId("pdf-toolbar")).toBeNull();
  });
});

import { waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakePlatform, type FakePlatform } from "../../../platform/fake";
import { pdfLinkService, type PDFDocumentProxy } from "./pdfDocument";

// The link service needs nothing of pdf.js itself, which expects a browser to load in.
vi.mock("pdfjs-dist", () => ({ GlobalWorkerOptions: {}, AnnotationLayer: class {}, AnnotationMode: {}, PDFWorker: class {}, TextLayer: class {}, getDocument: vi.fn() }));

let fake: FakePlatform;

beforeEach(() => {
  fake = createFakePlatform().install();
});

afterEach(() => {
  fake.uninstall();
});

describe("the PDF link service", () => {
  const destinations: Record<string, unknown[]> = { chapter: [{ num: 7, gen: 0 }, { name: "XYZ" }] };
  const doc = {
    numPages: 5,
    getDestination: async (name: string) => destinations[name] ?? null,
    getPageIndex: async (ref: { num: number }) => (ref.num === 7 ? 3 : 0),
  } as unknown as PDFDocumentProxy;

  function service(page: number) {
    const pages: number[] = [];
    return { links: pdfLinkService(doc, page, (p) => pages.push(p)), pages };
  }

  it("gives web and mail links their address, opened through the opener, and other links none", async () => {
    const { links } = service(1);
    const anchors = ["https://example.com/x", "mailto:a@example.com", "javascript:alert(1)", "file:///etc/passwd"].map((url) => {
      const anchor = document.createElement("a");
      links.addLinkAttributes(anchor, url);
      return anchor;
    });
    expect(anchors.map((a) => a.getAttribute("href"))).toEqual(["https://example.com/x", "mailto:a@example.com", null, null]);
    for (const anchor of anchors) anchor.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
    await waitFor(() =>
      expect(fake.desktop.opened).toEqual([
        { how: "url", target: "https://example.com/x" },
        { how: "url", target: "mailto:a@example.com" },
      ]),
    );
  });

  it("moves to the page an in-document link names, staying within the document", async () => {
    const { links, pages } = service(2);
    await links.goToDestination("chapter");
    await links.goToDestination([2, { name: "Fit" }]);
    await links.goToDestination("missing");
    await links.goToDestination([9, { name: "Fit" }]);
    for (const action of ["NextPage", "PrevPage", "LastPage", "FirstPage", "Print"]) links.executeNamedAction(action);
    expect(pages).toEqual([4, 3, 3, 1, 5, 1]);
  });
});

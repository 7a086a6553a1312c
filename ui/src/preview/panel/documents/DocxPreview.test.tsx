import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { strToU8, zipSync } from "fflate";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakePlatform, type FakePlatform } from "../../../platform/fake";
import { initLocaleSetting } from "../../../settings/i18n";
import { DocxPreview } from "./DocxPreview";

// What the library draws can be replaced by a test, standing for a document that abuses it.
const drawn = vi.hoisted(() => ({ html: null as string | null }));
vi.mock("docx-preview", async (importOriginal) => {
  const real = await importOriginal<typeof import("docx-preview")>();
  return {
    ...real,
    renderAsync: async (...args: Parameters<typeof real.renderAsync>) => {
      if (drawn.html === null) return real.renderAsync(...args);
      args[1].innerHTML = drawn.html;
      return {};
    },
  };
});

let fake: FakePlatform;

beforeEach(() => {
  fake = createFakePlatform().install();
  initLocaleSetting("en-US");
});

afterEach(() => {
  drawn.html = null;
  cleanup();
  fake.uninstall();
  initLocaleSetting("system");
  document.head.replaceChildren();
});

const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
const REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

/** The smallest word-processor file docx-preview draws: one paragraph per text. */
function docx(paragraphs: string[]): Uint8Array {
  const escape = (text: string) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
  const runs = paragraphs.map((text) => `<w:p><w:r><w:t xml:space="preserve">${escape(text)}</w:t></w:r></w:p>`);
  return zipSync({
    "[Content_Types].xml": strToU8(
      '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
        '<Default Extension="xml" ContentType="application/xml"/>' +
        '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
    ),
    "_rels/.rels": strToU8(
      `<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${REL}/officeDocument" Target="word/document.xml"/></Relationships>`,
    ),
    "word/document.xml": strToU8(`<?xml version="1.0"?><w:document ${W}><w:body>${runs.join("")}</w:body></w:document>`),
  });
}

const content = () => screen.getByTestId("document-content");

describe("DocxPreview", () => {
  it("draws the document's text, with its style sheets admitted under the page's nonce", async () => {
    const own = document.createElement("style");
    own.setAttribute("nonce", "n-42");
    document.head.append(own);
    fake.files.write("/w/letter.docx", docx(["Dear reader,", "<b>not markup</b>"]));
    render(<DocxPreview path="/w/letter.docx" />);
    expect(screen.getByTestId("document-loading").textContent).toBe("Loading...");

    await waitFor(() => expect(screen.queryByTestId("document-loading")).toBeNull(), { timeout: 5000 });
    expect(content().textContent).toContain("Dear reader,");
    expect(content().textContent).toContain("<b>not markup</b>");
    expect(content().querySelector("b")).toBeNull();
    const styles = [...content().querySelectorAll("style")];
    expect(styles.length).toBeGreaterThan(0);
    expect(styles.map((style) => style.nonce)).toEqual(styles.map(() => "n-42"));
  });

  it("keeps what the document holds from running and opens web links only through the opener", async () => {
    drawn.html =
      '<a id="web" href="https://example.com/page">web</a><a id="script" href="javascript:alert(1)">script</a>' +
      '<img id="picture" src="x" onerror="alert(1)"><script>alert(1)</script>';
    fake.files.write("/w/links.docx", docx([]));
    render(<DocxPreview path="/w/links.docx" />);
    await waitFor(() => expect(screen.queryByTestId("document-loading")).toBeNull());

    expect(content().querySelector("script")).toBeNull();
    expect(content().querySelector("#picture")?.hasAttribute("onerror")).toBe(false);
    const [web, script] = [content().querySelector("#web") as HTMLElement, content().querySelector("#script") as HTMLElement];
    expect(web.getAttribute("href")).toBe("https://example.com/page");
    expect(script.hasAttribute("href")).toBe(false);
    fireEvent.click(script);
    fireEvent.click(web);
    await waitFor(() => expect(fake.desktop.opened).toEqual([{ how: "url", target: "https://example.com/page" }]));
  });

  it("shows and logs the library's message for a file that is not a document", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    fake.files.write("/w/broken.docx", "not a zip at all");
    render(<DocxPreview path="/w/broken.docx" />);
    const error = await screen.findByTestId("document-error", {}, { timeout: 5000 });
    expect(error.textContent).toMatch(/zip/i);
    expect(logged).toHaveBeenCalledWith("[DocxPreview] Failed to render:", expect.anything());
  });

  it("shows the newer file when an older one finishes reading after it", async () => {
    let release: (value: Uint8Array) => void = () => undefined;
    fake.handle("plugin:fs|read_file", ({ path }) =>
      path === "/w/old.docx" ? new Promise<Uint8Array>((resolve) => (release = resolve)) : docx(["the new one"]),
    );
    const { rerender } = render(<DocxPreview path="/w/old.docx" />);
    rerender(<DocxPreview path="/w/new.docx" />);
    await waitFor(() => expect(content().textContent).toContain("the new one"), { timeout: 5000 });
    await act(async () => release(docx(["the old one"])));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(content().textContent).toContain("the new one");
    expect(content().textContent).not.toContain("the old one");
  });
});

import { describe, expect, it } from "vitest";
import { detectPreviewKind, previewLanguageFor, previewTitle, type PreviewKind } from "./previewKind";

describe("detectPreviewKind", () => {
  it.each<[string | null, PreviewKind]>([
    [null, "unsupported"],
    ["", "unsupported"],
    ["/w/README.md", "markdown"],
    ["/w/page.HTM", "html"],
    ["/w/REPORT.PDF", "pdf"],
    ["/w/letter.docx", "docx"],
    ["/w/old-deck.ppt", "pptx"],
    ["/w/deck.pptx", "pptx"],
    ["/w/book.xls", "xlsx"],
    ["/w/data.csv", "csv"],
    ["/w/main.tsx", "code"],
    ["/w/config.yml", "code"],
    ["/w/photo.JPeG", "image"],
    ["/w/icon.ico", "image"],
    ["/w/server.log", "text"],
    ["/w/App.vue", "unsupported"],
    ["/w/Makefile", "unsupported"],
    // Only the file name carries the extension, not a dotted folder above it.
    ["/w/site.md/notes", "unsupported"],
    ["C:\\Users\\me\\notes.txt", "text"],
    ["data:image/png;base64,iVBORw0KGgo=", "image"],
    ["data:text/html,<p>hi</p>", "unsupported"],
  ])("%s is %s", (path, kind) => {
    expect(detectPreviewKind(path)).toBe(kind);
  });
});

describe("previewLanguageFor", () => {
  it.each([
    ["/w/a.ts", "typescript"],
    ["/w/a.TSX", "tsx"],
    ["/w/a.py", "python"],
    ["/w/a.yml", "yaml"],
    ["/w/run.sh", "bash"],
    ["/w/a.bash", "bash"],
    ["/w/a.rs", "rs"],
    ["/w/a.xml", "xml"],
    ["/w/Dockerfile", "text"],
  ])("%s is highlighted as %s", (path, language) => {
    expect(previewLanguageFor(path)).toBe(language);
  });
});

describe("previewTitle", () => {
  it("is the file name, or a fixed title for an image given as data", () => {
    expect(previewTitle("/home/me/Desktop/report.md")).toBe("report.md");
    expect(previewTitle("data:image/png;base64,AAAA")).toBe("图片预览");
  });
});

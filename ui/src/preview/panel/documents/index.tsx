// The document views of the preview panel. The panel loads each view's module
// on its own, on first use (see DocumentView); each view in turn loads its
// library only when it first reads a file.

export type { DocumentViewProps } from "./types";
export { CsvPreview } from "./CsvPreview";
export { DocxPreview } from "./DocxPreview";
export { PdfPreview } from "./PdfPreview";
export { PptxPreview } from "./PptxPreview";
export { XlsxPreview } from "./XlsxPreview";

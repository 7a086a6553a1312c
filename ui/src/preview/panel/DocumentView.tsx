// The slot of the document views: each kind's view is loaded on first use,
// with a spinner while its module (and the library behind it) arrives.

import { lazy, Suspense, type ComponentType } from "react";
import type { DocumentViewProps } from "./documents/types";
import { PreviewSpinner } from "./PreviewSpinner";

export type DocumentKind = "pdf" | "docx" | "pptx" | "xlsx" | "csv";

const VIEWS: Readonly<Record<DocumentKind, ComponentType<DocumentViewProps>>> = {
  pdf: lazy(() => import("./documents/PdfPreview").then((m) => ({ default: m.PdfPreview }))),
  docx: lazy(() => import("./documents/DocxPreview").then((m) => ({ default: m.DocxPreview }))),
  pptx: lazy(() => import("./documents/PptxPreview").then((m) => ({ default: m.PptxPreview }))),
  xlsx: lazy(() => import("./documents/XlsxPreview").then((m) => ({ default: m.XlsxPreview }))),
  csv: lazy(() => import("./documents/CsvPreview").then((m) => ({ default: m.CsvPreview }))),
};

export function DocumentView({ kind, path, content }: DocumentViewProps & { kind: DocumentKind }) {
  const View = VIEWS[kind];
  return (
    <Suspense fallback={<PreviewSpinner />}>
      <View path={path} content={content} />
    </Suspense>
  );
}

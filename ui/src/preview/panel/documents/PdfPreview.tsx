// A PDF, one page at a time, with paging and zoom. The view reads the file;
// pdf.js (loaded with the first PDF) parses and draws it.

import { ChevronLeft, ChevronRight, LoaderCircle, ZoomIn, ZoomOut, type LucideIcon } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { Tooltip } from "../../../components/Tooltip";
import { errorText, fs } from "../../../platform";
import { formatMessage, useI18n } from "../../../settings/i18n";
import { DocumentError, DocumentLoading } from "./DocumentStatus";
import type { PDFDocumentProxy } from "./pdfDocument";
import type { DocumentViewProps } from "./types";

const MIN_ZOOM = 0.5;
const MAX_ZOOM = 3;
const ZOOM_STEP = 0.25;

// Loaded once for every view; a load that failed is tried again by the next document.
let pdfModule: Promise<typeof import("./pdfDocument")> | null = null;
const loadPdfModule = () =>
  (pdfModule ??= import("./pdfDocument").catch((failure: unknown) => {
    pdfModule = null;
    throw failure;
  }));

function ToolbarButton({ label, Icon, disabled, onClick, testId }: {
  label: string;
  Icon: LucideIcon;
  disabled: boolean;
  onClick: () => void;
  testId: string;
}) {
  return (
    <Tooltip content={label}>
      <button
        type="button"
        data-testid={testId}
        aria-label={label}
        disabled={disabled}
        onClick={onClick}
        className="inline-flex size-6 items-center justify-center rounded-md text-tarvolen-text-secondary transition-colors hover:bg-tarvolen-bg-hover hover:text-tarvolen-text-primary disabled:pointer-events-none disabled:opacity-40"
      >
        <Icon className="size-4" />
      </button>
    </Tooltip>
  );
}

function PdfToolbar({ page, pageCount, zoom, onPage, onZoom }: {
  page: number;
  pageCount: number;
  zoom: number;
  onPage: (page: number) => void;
  onZoom: (zoom: number) => void;
}) {
  const { t } = useI18n();
  return (
    <div data-testid="pdf-toolbar" className="flex h-9 shrink-0 items-center justify-between gap-2 border-b border-tarvolen-border bg-tarvolen-bg-muted px-2">
      <div className="flex items-center gap-1">
        <ToolbarButton testId="pdf-prev-page" label={t.panel.pdfPrevPage} Icon={ChevronLeft} disabled={page <= 1} onClick={() => onPage(page - 1)} />
        <span data-testid="pdf-page" className="min-w-20 text-center text-[12px] text-tarvolen-text-secondary tabular-nums">
          {formatMessage(t.panel.pdfPage, { current: page, total: pageCount })}
        </span>
        <ToolbarButton
          testId="pdf-next-page"
          label={t.panel.pdfNextPage}
          Icon={ChevronRight}
          disabled={page >= pageCount}
          onClick={() => onPage(page + 1)}
        />
      </div>
      <div className="flex items-center gap-1">
        <ToolbarButton
          testId="pdf-zoom-out"
          label={t.panel.pdfZoomOut}
          Icon={ZoomOut}
          disabled={zoom <= MIN_ZOOM}
          onClick={() => onZoom(Math.max(MIN_ZOOM, zoom - ZOOM_STEP))}
        />
        <span data-testid="pdf-zoom" className="min-w-10 text-center text-[12px] text-tarvolen-text-secondary tabular-nums">
          {Math.round(zoom * 100)}%
        </span>
        <ToolbarButton
          testId="pdf-zoom-in"
          label={t.panel.pdfZoomIn}
          Icon={ZoomIn}
          disabled={zoom >= MAX_ZOOM}
          onClick={() => onZoom(Math.min(MAX_ZOOM, zoom + ZOOM_STEP))}
        />
      </div>
    </div>
  );
}

/** One page of the document at the zoom, with its selectable text and its links. */
function PdfPage({ pdf, pageNumber, zoom, onPage, onError }: {
  pdf: PDFDocumentProxy;
  pageNumber: number;
  zoom: number;
  onPage: (page: number) => void;
  onError: (failure: unknown) => void;
}) {
  const pageRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const textRef = useRef<HTMLDivElement>(null);
  const annotationsRef = useRef<HTMLDivElement>(null);
  const [drawn, setDrawn] = useState<string | null>(null);
  const key = `${pageNumber}@${zoom}`;

  useEffect(() => {
    const [page, canvas, text, annotations] = [pageRef.current, canvasRef.current, textRef.current, annotationsRef.current];
    if (!page || !canvas || !text || !annotations) return undefined;
    let current = true;
    const drawing = loadPdfModule().then((module) => {
      if (!current) return undefined;
      return module.drawPage(pdf, pageNumber, zoom, { page, canvas, text, annotations }, onPage);
    });
    drawing
      .then((draw) => draw?.done)
      .then(
        () => current && setDrawn(key),
        (failure: unknown) => {
          if (!current) return;
          console.error("[PdfPreview] Failed to draw page:", failure);
          onError(failure);
        },
      );
    return () => {
      current = false;
      void drawing.then((draw) => draw?.cancel(), () => undefined);
    };
  }, [pdf, pageNumber, zoom, key, onPage, onError]);

  const drawing = drawn !== key;
  return (
    // Until its first drawing sizes the page, the box keeps room for the spinner.
    <div className={drawing ? "relative min-h-[400px] min-w-60" : "relative"}>
      {drawing && (
        <div data-testid="pdf-page-loading" className="absolute inset-x-0 top-0 flex h-[400px] items-center justify-center">
          <LoaderCircle className="size-5 animate-spin text-tarvolen-clay" />
        </div>
      )}
      <div
        ref={pageRef}
        data-testid="pdf-page-view"
        data-page-number={pageNumber}
        className={drawing ? "invisible relative bg-white shadow-md" : "relative bg-white shadow-md"}
      >
        <canvas ref={canvasRef} className="block" />
        <div ref={textRef} className="textLayer" />
        <div ref={annotationsRef} className="annotationLayer" />
      </div>
    </div>
  );
}

/** Loads the document from its bytes and shows the current page once it is ready. */
function PdfDocumentView({ bytes, page, zoom, onLoad, onPage, onError }: {
  bytes: Uint8Array;
  page: number;
  zoom: number;
  onLoad: (pageCount: number) => void;
  onPage: (page: number) => void;
  onError: (failure: unknown) => void;
}) {
  const [pdf, setPdf] = useState<PDFDocumentProxy | null>(null);

  useEffect(() => {
    let current = true;
    let release = () => {};
    setPdf(null);
    loadPdfModule()
      .then((module) => {
        if (!current) return undefined;
        const opened = module.openPdf(bytes);
        release = opened.destroy;
        return opened.promise;
      })
      .then(
        (loaded) => {
          if (!current || !loaded) return;
          setPdf(loaded);
          onLoad(loaded.numPages);
        },
        (failure: unknown) => {
          if (!current) return;
          console.error("[PdfPreview] PDF load error:", failure);
          onError(failure);
        },
      );
    return () => {
      current = false;
      release();
    };
  }, [bytes, onLoad, onError]);

  if (!pdf) return <DocumentLoading />;
  return <PdfPage pdf={pdf} pageNumber={Math.min(page, pdf.numPages)} zoom={zoom} onPage={onPage} onError={onError} />;
}

export function PdfPreview({ path }: DocumentViewProps) {
  // The document of this path: its bytes once read, its page count once parsed, or its failure.
  const [loaded, setLoaded] = useState<{ path: string; bytes: Uint8Array | null; pageCount: number; error: string | null }>({
    path,
    bytes: null,
    pageCount: 0,
    error: null,
  });
  const [page, setPage] = useState(1);
  // The zoom outlives one document: it stays as set while the view is open.
  const [zoom, setZoom] = useState(1);

  useEffect(() => {
    let current = true;
    setLoaded({ path, bytes: null, pageCount: 0, error: null });
    setPage(1);
    fs.readFile(path).then(
      (bytes) => current && setLoaded((last) => (last.path === path ? { ...last, bytes } : last)),
      (failure: unknown) => {
        if (!current) return;
        console.error("[PdfPreview] Failed to read:", failure);
        setLoaded((last) => (last.path === path ? { ...last, error: errorText(failure) } : last));
      },
    );
    return () => {
      current = false;
    };
  }, [path]);

  const onLoad = useCallback((pageCount: number) => setLoaded((last) => ({ ...last, pageCount })), []);
  const onError = useCallback((failure: unknown) => setLoaded((last) => ({ ...last, error: errorText(failure) })), []);

  const current = loaded.path === path ? loaded : { bytes: null, pageCount: 0, error: null };
  if (current.error !== null) return <DocumentError message={current.error} />;
  return (
    <div data-testid="pdf-preview" className="flex h-full flex-col">
      {current.pageCount > 0 && <PdfToolbar page={page} pageCount={current.pageCount} zoom={zoom} onPage={setPage} onZoom={setZoom} />}
      <div className="min-h-0 flex-1 overflow-auto bg-tarvolen-bg-hover">
        <div className="flex min-h-full w-max min-w-full justify-center p-4">
          {current.bytes ? (
            <PdfDocumentView bytes={current.bytes} page={page} zoom={zoom} onLoad={onLoad} onPage={setPage} onError={onError} />
          ) : (
            <DocumentLoading />
          )}
        </div>
      </div>
    </div>
  );
}

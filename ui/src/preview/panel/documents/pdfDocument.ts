// pdf.js behind the PDF view, loaded with the view's first PDF. Documents
// are parsed and drawn by pdf.js's worker, bundled with the interface and so
// served from the application's own origin. A document never runs code: the
// library's string evaluation is off, and form, script and launch actions
// are not wired to anything; links open only web and mail addresses, through
// the system's opener.

import {
  AnnotationLayer,
  AnnotationMode,
  GlobalWorkerOptions,
  PDFWorker,
  TextLayer,
  getDocument,
  type PDFDocumentLoadingTask,
  type PDFDocumentProxy,
  type PDFPageProxy,
} from "pdfjs-dist";
import workerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";
import { errorText, opener } from "../../../platform";
import "./pdfLayers.css";

GlobalWorkerOptions.workerSrc = workerUrl;

let worker: PDFWorker | null = null;

/**
 * One worker serves every document, and closing a document leaves it running.
 * It is started here rather than by pdf.js, which judges the application's own
 * scheme a foreign origin and would start it from a blob: address that the
 * page's policy refuses.
 */
function sharedWorker(): PDFWorker {
  if (!worker || worker.destroyed) worker = PDFWorker.create({ port: new Worker(workerUrl, { type: "module", name: "pdf.js" }) });
  return worker;
}

export type { PDFDocumentProxy };

export interface OpenedPdf {
  promise: Promise<PDFDocumentProxy>;
  /** Stops the loading and releases the document (the shared worker stays). */
  destroy(): void;
}

export function openPdf(bytes: Uint8Array): OpenedPdf {
  const task: PDFDocumentLoadingTask = getDocument({
    worker: sharedWorker(),
    // pdf.js hands its data to the worker and detaches it: give it a copy.
    data: bytes.slice(),
    isEvalSupported: false,
    enableXfa: false,
  });
  return {
    promise: task.promise,
    destroy: () => void task.destroy(),
  };
}

const LINK_ADDRESS = /^(https?:|mailto:)/i;

/** The page number (from 1) a link's destination names, or null. */
async function destinationPage(pdf: PDFDocumentProxy, destination: unknown): Promise<number | null> {
  const explicit = typeof destination === "string" ? await pdf.getDestination(destination) : destination;
  if (!Array.isArray(explicit) || explicit.length === 0) return null;
  const [target] = explicit as unknown[];
  if (typeof target === "number") return target + 1;
  if (target && typeof target === "object") return (await pdf.getPageIndex(target as Parameters<PDFDocumentProxy["getPageIndex"]>[0])) + 1;
  return null;
}

/**
 * What the annotation layer asks of a viewer: addresses for links and where
 * in-document links lead. Only what a read-only, one-page view can honour.
 */
export function pdfLinkService(pdf: PDFDocumentProxy, pageNumber: number, goToPage: (page: number) => void) {
  const goTo = (destination: unknown): Promise<void> =>
    destinationPage(pdf, destination).then(
      (page) => {
        if (page !== null && page >= 1 && page <= pdf.numPages) goToPage(page);
      },
      () => undefined,
    );
  return {
    externalLinkEnabled: true,
    isInPresentationMode: false,
    eventBus: undefined,
    get pagesCount() {
      return pdf.numPages;
    },
    addLinkAttributes(link: HTMLAnchorElement, url: string) {
      if (!LINK_ADDRESS.test(url)) return;
      link.href = url;
      link.title = url;
      link.rel = "noopener noreferrer nofollow";
      link.onclick = (event) => {
        event.preventDefault();
        opener.openUrl(url).catch((reason: unknown) => console.error("[PdfPreview] Failed to open link:", errorText(reason)));
      };
    },
    getDestinationHash: () => "#",
    getAnchorUrl: () => "#",
    goToDestination: (destination: unknown) => goTo(destination),
    goToPage: (page: number) => goToPage(page),
    executeNamedAction: (action: string) => {
      // Of the named actions, only paging means something in a one-page view.
      const page = { FirstPage: 1, LastPage: pdf.numPages, NextPage: pageNumber + 1, PrevPage: pageNumber - 1 }[action];
      if (page !== undefined && page >= 1 && page <= pdf.numPages) goToPage(page);
    },
    executeSetOCGState: () => undefined,
    navigateTo: (destination: unknown) => goTo(destination),
  };
}

export interface PageLayers {
  page: HTMLElement;
  canvas: HTMLCanvasElement;
  text: HTMLDivElement;
  annotations: HTMLDivElement;
}

/** Draws one page at `scale` into the layers; returns the function that stops a drawing still under way. */
export function drawPage(
  pdf: PDFDocumentProxy,
  pageNumber: number,
  scale: number,
  layers: PageLayers,
  goToPage: (page: number) => void,
): { done: Promise<void>; cancel(): void } {
  let cancelled = false;
  let stop = () => {};

  const done = (async () => {
    const page: PDFPageProxy = await pdf.getPage(pageNumber);
    if (cancelled) return;
    const viewport = page.getViewport({ scale });
    const ratio = window.devicePixelRatio || 1;

    layers.page.style.width = `${viewport.width}px`;
    layers.page.style.height = `${viewport.height}px`;
    // The library's layer styles size text and annotations by these.
    layers.page.style.setProperty("--scale-factor", String(viewport.scale));
    layers.page.style.setProperty("--total-scale-factor", String(viewport.scale));
    layers.page.style.setProperty("--user-unit", "1");
    layers.canvas.width = Math.floor(viewport.width * ratio);
    layers.canvas.height = Math.floor(viewport.height * ratio);
    layers.canvas.style.width = `${viewport.width}px`;
    layers.canvas.style.height = `${viewport.height}px`;

    layers.text.replaceChildren();
    layers.annotations.replaceChildren();
    const render = page.render({
      canvas: layers.canvas,
      viewport,
      annotationMode: AnnotationMode.ENABLE,
      ...(ratio !== 1 ? { transform: [ratio, 0, 0, ratio, 0, 0] } : {}),
    });
    const text = new TextLayer({ textContentSource: page.streamTextContent(), container: layers.text, viewport });
    stop = () => {
      render.cancel();
      text.cancel();
    };
    await render.promise;
    if (cancelled) return;
    await text.render();
    if (cancelled) return;

    const annotations = await page.getAnnotations({ intent: "display" });
    if (cancelled) return;
    const links = pdfLinkService(pdf, pageNumber, goToPage);
    const layer = new AnnotationLayer({
      div: layers.annotations,
      page,
      viewport,
      linkService: links,
      accessibilityManager: null,
      annotationCanvasMap: null,
      annotationEditorUIManager: null,
      structTreeLayer: null,
      commentManager: null,
      annotationStorage: null,
    });
    await layer.render({
      div: layers.annotations,
      viewport: viewport.clone({ dontFlip: true }),
      annotations,
      page,
      linkService: links as never,
      renderForms: false,
      enableScripting: false,
      hasJSActions: false,
    });
  })();

  return {
    done,
    cancel: () => {
      cancelled = true;
      stop();
    },
  };
}

// Model-written HTML (widgets, full-screen views, previewed pages) is shown in
// a frame that loads the frame page by address and is then sent the document
// to show. An inline document would inherit this page's security policy,
// whose style nonces refuse every style the model writes; the frame page has
// a policy of its own and never learns a nonce.
//
// The frame may run scripts but never has this page's origin: no bridge, no
// storage of the application, no way into this page.

/** The frame page, served from the application's own files (public/widget-frame.html). */
export const FRAME_PAGE_URL = "/widget-frame.html";
/** The one message the frame page takes: the document that replaces it. */
const DOCUMENT_MESSAGE = "widget:document";
/** Scripts only: no same-origin access, pop-ups, forms or top navigation. */
export const FRAME_SANDBOX = "allow-scripts";

/**
 * Sends the document to the frame once the frame page has loaded; `onShown`
 * runs right after, when messages for the document's own scripts may follow.
 * Answers a function that stops waiting.
 */
export function sendDocumentOnLoad(frame: HTMLIFrameElement, html: string, onShown?: () => void): () => void {
  const onLoad = (): void => {
    // Only the first load is the frame page's: a later one (the document written, or the
    // frame sent elsewhere by its content) must not have the document sent again.
    frame.removeEventListener("load", onLoad);
    frame.contentWindow?.postMessage({ type: DOCUMENT_MESSAGE, html }, "*");
    onShown?.();
  };
  frame.addEventListener("load", onLoad);
  return () => frame.removeEventListener("load", onLoad);
}

/** Points a frame not yet in the page at the frame page, sandboxed, and sends it the document. */
export function loadFramePage(frame: HTMLIFrameElement, html: string, onShown?: () => void): void {
  frame.setAttribute("sandbox", FRAME_SANDBOX);
  sendDocumentOnLoad(frame, html, onShown);
  frame.src = FRAME_PAGE_URL;
}

// The page's style policy carries a nonce (the host puts a fresh one in the
// page's own <style> element per answer). Style elements added at run time
// must carry it too or the web view refuses them: the dialog and menu
// primitives add one to hold the page still under a modal (through
// get-nonce), the scroll area one to hide native scroll bars.

import { setNonce } from "get-nonce";

const PLACEHOLDER = "__TARVOLEN_STYLE_NONCE__";

/** The nonce of the page's own style element; undefined when the page has none. */
export function pageStyleNonce(doc: Document = document): string | undefined {
  const element = doc.querySelector<HTMLStyleElement>("style[nonce]");
  // Browsers hide the attribute's value once the policy applied; the property keeps it.
  const value = element?.nonce || element?.getAttribute("nonce") || "";
  return value && value !== PLACEHOLDER ? value : undefined;
}

/** Hands the page's nonce to the libraries that add style elements. */
export function shareStyleNonce(doc: Document = document): void {
  const nonce = pageStyleNonce(doc);
  if (nonce) setNonce(nonce);
}

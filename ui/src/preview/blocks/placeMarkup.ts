// Puts rendered markup (a diagram's SVG) into the page.
//
// The page's style policy carries a nonce, which voids 'unsafe-inline': style
// attributes and style elements that arrive as markup are refused. The same
// declarations set through an element's style object are not, so attributes
// are applied again that way. Of the style elements, only the SVG's own sheet
// (the first child of the root <svg>, which the diagram library writes and
// scopes to the diagram's id) gets the nonce; any other style element in the
// markup stays refused, so it cannot restyle the rest of the page.

import { pageStyleNonce } from "../../components/styleNonce";

const OWN_SHEET = /^(\s*<svg\b[^>]*>\s*)<style>/;

/** ` nonce="…"` for a style element written as text; empty when the page has no nonce. */
function nonceAttribute(nonce = pageStyleNonce()): string {
  return nonce ? ` nonce="${nonce.replace(/[^\w+/=-]/g, "")}"` : "";
}

/** The same SVG markup with the nonce on its own sheet. */
export function withSvgSheetNonce(markup: string, nonce = pageStyleNonce()): string {
  if (!nonce) return markup;
  return markup.replace(OWN_SHEET, (_match, start: string) => `${start}<style${nonceAttribute(nonce)}>`);
}

export function placeMarkup(container: HTMLElement, markup: string, nonce = pageStyleNonce()): void {
  container.innerHTML = withSvgSheetNonce(markup, nonce);
  if (!nonce) return;
  for (const element of Array.from(container.querySelectorAll<HTMLElement | SVGElement>("[style]"))) {
    element.style.cssText = element.getAttribute("style") ?? "";
  }
}

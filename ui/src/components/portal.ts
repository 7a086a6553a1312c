// Where the page's dialogs, menus and tooltips draw. Radix finds its default container through
// the window (`globalThis.document`), which during a reload already shows the next document: a
// late render of the page going away would draw there. The bare `document` is this page's own.
export function portalContainer(): HTMLElement {
  return document.body;
}

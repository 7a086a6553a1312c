// Word-processor and presentation files are drawn by their libraries straight
// into the application's page, which holds the native bridge. Whatever a
// document carries must stay inert there: no script elements or frames, no
// event handler attributes, no script addresses. Links leave the page only
// through the system's opener, and only for web and mail addresses.

import { errorText, opener } from "../../../platform";

/** Elements a document never needs and that could run, embed or submit something. */
const BLOCKED_ELEMENTS = new Set([
  "script",
  "iframe",
  "frame",
  "frameset",
  "object",
  "embed",
  "applet",
  "base",
  "meta",
  "link",
  "form",
  "portal",
]);

/** Attributes that name an address; each is checked for where it may lead. */
const ADDRESS_ATTRIBUTES = new Set(["href", "xlink:href", "src", "action", "formaction", "poster", "background", "data", "ping", "srcset", "srcdoc"]);

/** What a link may open: web pages and mail. */
const LINK_ADDRESS = /^(https?:|mailto:)/i;
/** What an image, sound or film may be drawn from: the library's own object and data URLs. */
const MEDIA_ADDRESS = /^(blob:|data:(image|audio|video)\/)/i;

/** The address as a browser reads it: control characters and spaces inside a scheme do not hide it. */
function normalisedAddress(value: string): string {
  return value.replace(/[\u0000-\u0020\u007f]+/g, "");
}

function isLink(element: Element): boolean {
  return element.localName === "a";
}

function addressAllowed(element: Element, name: string, value: string): boolean {
  const address = normalisedAddress(value);
  if (name === "srcdoc" || name === "action" || name === "formaction" || name === "ping" || name === "data") return false;
  if (address.startsWith("#")) return true;
  if (isLink(element) && (name === "href" || name === "xlink:href")) return LINK_ADDRESS.test(address);
  return MEDIA_ADDRESS.test(address);
}

function cleanAttribute(element: Element, name: string): void {
  const lower = name.toLowerCase();
  if (lower.startsWith("on")) element.removeAttribute(name);
  else if (ADDRESS_ATTRIBUTES.has(lower)) {
    const value = element.getAttribute(name);
    if (value !== null && !addressAllowed(element, lower, value)) element.removeAttribute(name);
  }
}

function cleanAttributes(element: Element): void {
  for (const { name } of [...element.attributes]) cleanAttribute(element, name);
}

/** Removes from `root` (itself kept) everything that could run or lead elsewhere. */
export function sanitizeDocumentTree(root: Node): void {
  if (!(root instanceof Element) && !(root instanceof DocumentFragment)) return;
  const elements = root instanceof Element ? [root, ...root.querySelectorAll("*")] : [...root.querySelectorAll("*")];
  for (const element of elements) {
    if (element !== root && BLOCKED_ELEMENTS.has(element.localName)) {
      element.remove();
      continue;
    }
    cleanAttributes(element);
  }
}

function decodedFragment(fragment: string): string {
  try {
    return decodeURIComponent(fragment);
  } catch {
    return fragment;
  }
}

/** Where a click on a document link goes: an address for the opener, a place in the document, or nowhere. */
export function linkTarget(anchor: Element): { kind: "external"; url: string } | { kind: "internal"; id: string } | null {
  const raw = anchor.getAttribute("href") ?? anchor.getAttribute("xlink:href");
  if (raw === null) return null;
  const address = normalisedAddress(raw);
  if (address.startsWith("#")) return address.length > 1 ? { kind: "internal", id: decodedFragment(address.slice(1)) } : null;
  // Judged by what the browser would read, opened as written.
  return LINK_ADDRESS.test(address) ? { kind: "external", url: raw.trim() } : null;
}

function scrollToAnchor(root: HTMLElement, id: string): void {
  const target = [...root.querySelectorAll("[id], a[name]")].find((element) => element.id === id || element.getAttribute("name") === id);
  target?.scrollIntoView({ block: "start" });
}

/**
 * Keeps what a library draws into `root` inert while it draws and after:
 * each node is cleaned as it arrives (before the page loads anything it
 * names), and link clicks are taken over. Returns the function that stops it.
 */
export function guardDocument(root: HTMLElement, log: string): () => void {
  const observer = new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === "attributes") {
        // Libraries restyle what they draw all the time: only the attribute that changed is looked at.
        if (record.target instanceof Element && record.attributeName) cleanAttribute(record.target, record.attributeName);
        continue;
      }
      for (const node of record.addedNodes) {
        if (node instanceof Element && BLOCKED_ELEMENTS.has(node.localName)) node.remove();
        else sanitizeDocumentTree(node);
      }
    }
  });
  observer.observe(root, { childList: true, subtree: true, attributes: true });

  const onClick = (event: MouseEvent) => {
    const anchor = event.target instanceof Element ? event.target.closest("a") : null;
    if (!anchor || !root.contains(anchor)) return;
    // The page itself never follows a document's link.
    event.preventDefault();
    const target = linkTarget(anchor);
    if (target?.kind === "internal") scrollToAnchor(root, target.id);
    else if (target?.kind === "external") {
      opener.openUrl(target.url).catch((reason: unknown) => console.error(`${log} Failed to open link:`, errorText(reason)));
    }
  };
  // A middle click would otherwise ask for a new window on the link.
  root.addEventListener("click", onClick);
  root.addEventListener("auxclick", onClick);

  return () => {
    observer.disconnect();
    root.removeEventListener("click", onClick);
    root.removeEventListener("auxclick", onClick);
  };
}

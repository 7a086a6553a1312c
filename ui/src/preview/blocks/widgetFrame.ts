// The page's side of HTML widgets: one sandboxed frame per block container,
// the messages that fill it, the throttled preview while an answer streams,
// and the messages a frame may send back (its height, a clicked link).
//
// A widget is code written by the model. Its frame (the frame page, given the
// widget shell as its document) may run scripts but has no same-origin
// access, so it cannot reach this page, the bridge object or local storage;
// and a message counts only when it comes from that frame's own window.

import { opener } from "../../platform";
import { BoundedCache } from "./boundedCache";
import { loadFramePage } from "./framePage";
import { FINALIZE_MESSAGE, LINK_MESSAGE, RESIZE_MESSAGE, UPDATE_MESSAGE, WIDGET_SHELL_PAGE, type WidgetMessage } from "./widgetShell";

export const MAX_WIDGET_HEIGHT = 4000;
export const INITIAL_WIDGET_HEIGHT = 60;
export const PREVIEW_INTERVAL_MS = 150;
const HEIGHT_KEY_LENGTH = 200;
const PLACEHOLDER_STYLE =
  "display:flex;align-items:center;justify-content:center;min-height:200px;background:var(--tarvolen-bg-secondary);" +
  "border-radius:8px;color:var(--tarvolen-text-muted);font-size:13px;";
const OPENABLE = /^(?:https?|mailto|tel):/i;

/** Last height each widget reported, by the first 200 characters of its code when its frame was made. */
export const widgetHeightCache = new BoundedCache<number>(100);

interface WidgetFrame {
  frame: HTMLIFrameElement;
  loaded: boolean;
  pending: WidgetMessage | null;
  listener: (event: MessageEvent) => void;
}

const frames = new WeakMap<HTMLElement, WidgetFrame>();

/** The frame of a container, if it has one (tests). */
export function widgetFrameOf(container: HTMLElement): HTMLIFrameElement | undefined {
  return frames.get(container)?.frame;
}

function handleFrameMessage(frame: HTMLIFrameElement, heightKey: string, data: unknown): void {
  if (!data || typeof data !== "object") return;
  const message = data as { type?: unknown; height?: unknown; url?: unknown };
  if (message.type === RESIZE_MESSAGE && typeof message.height === "number" && Number.isFinite(message.height)) {
    const height = Math.max(0, Math.min(message.height, MAX_WIDGET_HEIGHT));
    frame.style.transition = "none";
    frame.style.height = `${height}px`;
    widgetHeightCache.set(heightKey, height);
  } else if (message.type === LINK_MESSAGE && typeof message.url === "string" && OPENABLE.test(message.url)) {
    opener.openUrl(message.url).catch((reason: unknown) => console.error("[HtmlWidgetBlock] Failed to open link:", reason));
  }
}

function createFrame(container: HTMLElement, code: string): WidgetFrame {
  const heightKey = code.slice(0, HEIGHT_KEY_LENGTH);
  const frame = document.createElement("iframe");
  frame.style.width = "100%";
  frame.style.border = "none";
  frame.style.overflow = "hidden";
  frame.style.display = "block";
  frame.style.height = `${widgetHeightCache.get(heightKey) ?? INITIAL_WIDGET_HEIGHT}px`;

  const entry: WidgetFrame = {
    frame,
    loaded: false,
    pending: null,
    listener: (event) => {
      if (event.source === null || event.source !== frame.contentWindow) return;
      handleFrameMessage(frame, heightKey, event.data);
    },
  };
  window.addEventListener("message", entry.listener);
  loadFramePage(frame, WIDGET_SHELL_PAGE, () => {
    entry.loaded = true;
    const pending = entry.pending;
    entry.pending = null;
    if (pending) frame.contentWindow?.postMessage(pending, "*");
  });
  container.appendChild(frame);
  frames.set(container, entry);
  return entry;
}

/** The container's frame, made anew when it has none or its old one left the page. */
function frameFor(container: HTMLElement, code: string): WidgetFrame {
  const entry = frames.get(container);
  if (entry?.frame.isConnected) return entry;
  if (entry) forgetWidgetFrame(container);
  return createFrame(container, code);
}

function send(entry: WidgetFrame, message: WidgetMessage): void {
  if (entry.loaded) entry.frame.contentWindow?.postMessage(message, "*");
  else entry.pending = message;
}

// One preview throttle for every widget of the page.
let lastPreviewAt = Number.NEGATIVE_INFINITY;
let previewTimer: ReturnType<typeof setTimeout> | undefined;
let timerPreview: { entry: WidgetFrame; code: string } | null = null;

function sendPreview(entry: WidgetFrame, code: string): void {
  lastPreviewAt = Date.now();
  const scripts = scriptSources(code);
  send(entry, { type: UPDATE_MESSAGE, html: previewSanitize(code), ...(scripts.length > 0 ? { scripts } : {}) });
}

function cancelPreviewTimer(): void {
  clearTimeout(previewTimer);
  previewTimer = undefined;
  timerPreview = null;
}

/** Forgets the container's frame: its listener goes, and so does the frame. */
export function forgetWidgetFrame(container: HTMLElement): void {
  const entry = frames.get(container);
  if (!entry) return;
  window.removeEventListener("message", entry.listener);
  if (timerPreview?.entry === entry) cancelPreviewTimer();
  entry.frame.remove();
  frames.delete(container);
}

/** Forgets the shared preview throttle (tests). */
export function resetWidgetPreviewThrottle(): void {
  cancelPreviewTimer();
  lastPreviewAt = Number.NEGATIVE_INFINITY;
}

/** Whether markup shows anything yet: text left once styles, scripts, comments, titles and every tag are gone. */
export function hasVisibleContent(code: string): boolean {
  const text = code
    .replace(/<style\b[\s\S]*?(?:<\/style\s*>|$)/gi, "")
    .replace(/<script\b[\s\S]*?(?:<\/script\s*>|$)/gi, "")
    .replace(/<!--[\s\S]*?(?:-->|$)/g, "")
    .replace(/<title\b[\s\S]*?(?:<\/title\s*>|$)/gi, "")
    .replace(/<[^>]*>/g, "")
    .replace(/<[^>]*$/, "");
  return text.trim() !== "";
}

/** The addresses of the markup's external scripts, in order. */
export function scriptSources(code: string): string[] {
  const sources: string[] = [];
  for (const match of code.matchAll(/<script\b[^>]*?\bsrc\s*=\s*(["'])(.*?)\1/gi)) sources.push(match[2]);
  return sources;
}

/**
 * The markup a preview shows: no scripts (a script still arriving cuts the
 * text where it starts), no inline handlers, and an empty canvas replaced by
 * a placeholder until the scripts that draw on it run.
 */
export function previewSanitize(code: string): string {
  let html = code.replace(/<script\b[^>]*>[\s\S]*?<\/script\s*>/gi, "");
  const open = html.search(/<script\b/i);
  if (open >= 0) html = html.slice(0, open);
  html = html.replace(/\s+on\w+\s*=\s*"[^"]*"/gi, "");
  return html.replace(/<canvas\b([^>]*)>\s*<\/canvas\s*>/gi, (_match, attributes: string) => {
    const kept = attributes.replace(/\s+style\s*=\s*(?:"[^"]*"|'[^']*')/gi, "");
    return `<div${kept} style="${PLACEHOLDER_STYLE}">图表加载中…</div>`;
  });
}

/** The preview operation: false while the code has nothing visible yet. */
export function previewWidget(code: string, container: HTMLElement): boolean {
  if (!hasVisibleContent(code)) return false;
  const entry = frameFor(container, code);
  const now = Date.now();
  if (now - lastPreviewAt >= PREVIEW_INTERVAL_MS) {
    cancelPreviewTimer();
    sendPreview(entry, code);
  } else if (!previewTimer) {
    timerPreview = { entry, code };
    previewTimer = setTimeout(
      () => {
        const due = timerPreview;
        cancelPreviewTimer();
        if (due) sendPreview(due.entry, due.code);
      },
      PREVIEW_INTERVAL_MS - (now - lastPreviewAt),
    );
  } else if (timerPreview?.entry === entry) {
    // The pending update of this widget sends its newest code.
    timerPreview.code = code;
  }
  return true;
}

/** The render operation: installs the whole page in the frame. Nothing is cached, so a widget shown again starts afresh. */
export function finalizeWidget(code: string, container: HTMLElement): string {
  send(frameFor(container, code), { type: FINALIZE_MESSAGE, html: code });
  return "";
}

// The document every HTML widget frame is given (the frame page takes it by
// message): its own security policy, a base style sheet with the
// application's palette for widget authors, and a small script that reports
// the document's height, hands link clicks to the page and installs the
// widget's markup and scripts when asked.

/**
 * Where widget scripts, images, media, fonts and requests may come from. The
 * main window's security policy and the frame page's own admit the same
 * origins (native/src/config/app_config.cpp); the lists must stay equal.
 */
export const ALLOWED_SOURCES: readonly string[] = [
  "https://cdnjs.cloudflare.com",
  "https://cdn.jsdelivr.net",
  "https://unpkg.com",
  "https://esm.sh",
];

const SOURCES = ALLOWED_SOURCES.join(" ");

export const WIDGET_POLICY =
  `default-src 'none'; script-src 'unsafe-inline' ${SOURCES}; style-src 'unsafe-inline'; ` +
  `img-src data: blob: ${SOURCES}; media-src data: blob: ${SOURCES}; connect-src ${SOURCES}; font-src ${SOURCES};`;

const FONT_STACK = "system-ui, -apple-system, sans-serif";

export const WIDGET_SHELL_STYLE =
  `*,*::before,*::after{box-sizing:border-box;margin:0;padding:0}` +
  `html,body{height:auto!important;min-height:0!important}` +
  `:root{--tarvolen-primary:#d97757;--tarvolen-text:#141413;--tarvolen-text-muted:#9a9689;--tarvolen-bg:#fff;` +
  `--tarvolen-bg-secondary:#f5f3ee;--tarvolen-border:#e5e2d9;--tarvolen-font:${FONT_STACK}}` +
  `body{font-family:${FONT_STACK};font-size:14px;line-height:1.6;background:#fff;padding:16px;overflow:hidden;color:var(--tarvolen-text)}` +
  `button{cursor:pointer;font:inherit;font-size:13px;border:1px solid var(--tarvolen-border);border-radius:6px;padding:6px 12px;` +
  `background:var(--tarvolen-bg);color:var(--tarvolen-text);transition:background .15s}` +
  `button:hover{background:var(--tarvolen-bg-secondary)}` +
  `button:active{transform:scale(.98)}` +
  `input[type=range]{accent-color:var(--tarvolen-primary)}`;

export const RESIZE_MESSAGE = "tarvolen-widget-resize";
export const LINK_MESSAGE = "tarvolen-widget-link";
export const UPDATE_MESSAGE = "widget:update";
export const FINALIZE_MESSAGE = "widget:finalize";

/** A page-to-frame message. */
export type WidgetMessage = { type: "widget:update"; html: string; scripts?: string[] } | { type: "widget:finalize"; html: string };

interface ScriptInfo {
  src: string | null;
  text: string;
  type: string | null;
}

/**
 * Runs inside the frame. It is written into the frame's document as its own
 * text, so it must use nothing but its two arguments: the frame's window and
 * the window that hosts the frame (the only sender it listens to).
 */
export function widgetShellScript(win: Window & typeof globalThis, host: Pick<Window, "postMessage">): void {
  const doc = win.document;
  let lastHeight = -1;
  let generation = 0;

  function reportHeight(): void {
    const height = doc.documentElement.scrollHeight;
    if (height === lastHeight) return;
    lastHeight = height;
    host.postMessage({ type: "tarvolen-widget-resize", height }, "*");
  }

  new win.MutationObserver(reportHeight).observe(doc.body, { childList: true, subtree: true, attributes: true, characterData: true });
  if (win.ResizeObserver) new win.ResizeObserver(reportHeight).observe(doc.documentElement);
  win.addEventListener("load", reportHeight);

  // Links never navigate the frame: the page decides what to open outside.
  doc.addEventListener("click", (event) => {
    if (event.defaultPrevented) return;
    const target = event.target as Element | null;
    const anchor = target && typeof target.closest === "function" ? target.closest("a[href]") : null;
    if (!anchor) return;
    event.preventDefault();
    const href = (anchor as HTMLAnchorElement).href;
    const url = typeof href === "string" ? href : new win.URL(anchor.getAttribute("href") ?? "", doc.baseURI).href;
    host.postMessage({ type: "tarvolen-widget-link", url }, "*");
  });

  function withoutScripts(root: Element): ScriptInfo[] {
    const scripts: ScriptInfo[] = [];
    for (const script of Array.from(root.querySelectorAll("script"))) {
      scripts.push({ src: script.getAttribute("src"), text: script.textContent ?? "", type: script.getAttribute("type") });
      script.remove();
    }
    return scripts;
  }

  function update(html: string, scripts: unknown): void {
    doc.body.innerHTML = html;
    if (Array.isArray(scripts)) {
      for (const src of scripts) {
        if (typeof src !== "string") continue;
        const known = Array.from(doc.head.querySelectorAll("link")).some((link) => link.getAttribute("href") === src);
        if (known) continue;
        const link = doc.createElement("link");
        link.rel = "prefetch";
        link.setAttribute("as", "script");
        link.href = src;
        doc.head.appendChild(link);
      }
    }
    reportHeight();
  }

  function finalize(html: string): void {
    const run = ++generation;
    const scratch = doc.createElement("div");
    scratch.innerHTML = html;
    const scripts = withoutScripts(scratch);
    const current = doc.createElement("div");
    current.innerHTML = doc.body.innerHTML;
    withoutScripts(current);
    // A finished preview that already shows this markup is left alone, so it does not flicker.
    if (current.innerHTML !== scratch.innerHTML) doc.body.innerHTML = scratch.innerHTML;

    let index = 0;
    const next = (): void => {
      if (run !== generation) return;
      if (index >= scripts.length) {
        win.dispatchEvent(new win.Event("load"));
        win.setTimeout(reportHeight, 100);
        return;
      }
      const info = scripts[index++];
      const script = doc.createElement("script");
      if (info.type) script.type = info.type;
      if (info.src) {
        script.onload = () => {
          reportHeight();
          next();
        };
        // A script that cannot be loaded is skipped.
        script.onerror = () => next();
        script.src = info.src;
        doc.body.appendChild(script);
      } else {
        script.textContent = info.text;
        doc.body.appendChild(script);
        reportHeight();
        next();
      }
    };
    next();
  }

  win.addEventListener("message", (event: MessageEvent) => {
    if (event.source !== host) return;
    const data: unknown = event.data;
    if (!data || typeof data !== "object") return;
    const message = data as { type?: unknown; html?: unknown; scripts?: unknown };
    if (typeof message.html !== "string") return;
    if (message.type === "widget:update") update(message.html, message.scripts);
    else if (message.type === "widget:finalize") finalize(message.html);
  });
}

/** The frame's document; the same for every widget. */
export const WIDGET_SHELL_PAGE =
  `<!DOCTYPE html><html><head><meta charset="UTF-8">` +
  `<meta http-equiv="Content-Security-Policy" content="${WIDGET_POLICY}">` +
  `<style>${WIDGET_SHELL_STYLE}</style></head>` +
  `<body><script>(${widgetShellScript.toString()})(window, window.parent);</script></body></html>`;

/**
 * The widget on its own page for the full-screen view: its scripts run as
 * the document loads. It carries the widget's policy too, so the widget is
 * held to the same sources there as in the answer.
 */
export function widgetFullscreenDocument(code: string): string {
  return (
    `<!DOCTYPE html><html><head><meta charset="UTF-8">` +
    `<meta name="viewport" content="width=device-width,initial-scale=1">` +
    `<meta http-equiv="Content-Security-Policy" content="${WIDGET_POLICY}">` +
    `<style>${WIDGET_SHELL_STYLE}body{overflow:auto}</style></head>` +
    `<body>${code}</body></html>`
  );
}

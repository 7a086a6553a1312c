// The frame shared by every fence that is rendered instead of shown as code
// (diagrams, widgets). A kind supplies only its configuration; the frame
// waits for the code to be quiet while an answer streams, caches what was
// rendered, keeps a failure hidden while the code is still changing, clips
// tall output, and offers copy, download, full screen and the source.

import { Check, ChevronDown, ChevronUp, Code, Copy, Download, Eye, Maximize2, X } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { clipboard, dialog, fs } from "../../platform";
import { useI18n } from "../../settings/i18n";
import { CodeBlock } from "../markdown/CodeBlock";
import { BoundedCache } from "./boundedCache";
import { DocumentFrame } from "./DocumentFrame";
import { placeMarkup } from "./placeMarkup";

export type RenderState =
  | { kind: "loading" }
  | { kind: "previewing" }
  | { kind: "success" }
  | { kind: "error"; message: string };

export interface RenderableBlockTexts {
  loading: string;
  renderError: string;
  expand: string;
  collapse: string;
  copyCode?: string;
  copied?: string;
  download?: string;
  fullscreen?: string;
  viewCode?: string;
  viewPreview?: string;
}

export interface RenderableBlockConfig {
  /** Names the kind; keys the render cache; begins the download file name. */
  label: string;
  /** Language of the source and error views; "mermaid" makes downloads ".mmd", anything else ".html". */
  fallbackLanguage: string;
  /** Renders into the container; the text returned (else the container's markup) is cached when not empty. */
  render: (code: string, container: HTMLElement) => Promise<string | void> | string | void;
  /** A quick interim render while the code streams; false means nothing worth showing yet. */
  preview?: { render: (code: string, container: HTMLElement) => boolean };
  /** Called once when the block goes away. */
  cleanup?: (container: HTMLElement) => void;
  /** A whole document for the full-screen view; the view is offered only when given. */
  buildFullscreenHtml?: (code: string) => string;
  debounceMs?: number;
  errorSettleMs?: number;
  maxHeight?: number;
  /** Borderless and unpadded, a skeleton while loading, never clipped. */
  seamless?: boolean;
  i18n: RenderableBlockTexts;
}

export const RENDER_CACHE_LIMIT = 50;
const COPIED_MS = 2000;

const renderCaches = new Map<string, BoundedCache<string>>();

function renderCache(label: string): BoundedCache<string> {
  let cache = renderCaches.get(label);
  if (!cache) {
    cache = new BoundedCache<string>(RENDER_CACHE_LIMIT);
    renderCaches.set(label, cache);
  }
  return cache;
}

/** What was last rendered for this code under this label, if it is still cached. */
export function cachedRender(label: string, code: string): string | undefined {
  return renderCaches.get(label)?.get(code);
}

/** Empties every render cache (tests). */
export function clearRenderCaches(): void {
  renderCaches.clear();
}

const LOADING: RenderState = { kind: "loading" };
const PREVIEWING: RenderState = { kind: "previewing" };
const SUCCESS: RenderState = { kind: "success" };

function failureMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Saves the source (not the rendered output) where the user picks; failures stay silent. */
async function downloadSource(code: string, label: string, fallbackLanguage: string): Promise<void> {
  const extension = fallbackLanguage === "mermaid" ? "mmd" : "html";
  try {
    const path = await dialog.save({
      defaultPath: `${label}-${Date.now().toString(36)}.${extension}`,
      filters: [{ name: "Source File", extensions: [extension] }],
    });
    if (path) await fs.writeTextFile(path, code);
  } catch {
    // Nothing is reported for a failed download.
  }
}

/** The light band that sweeps over output that is still a preview; it never takes a click. */
function PreviewShimmer() {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const animation = ref.current?.animate?.([{ backgroundPosition: "100% 0" }, { backgroundPosition: "-100% 0" }], {
      duration: 3000,
      iterations: Infinity,
    });
    // Cancelling rejects the animation's finish, which nothing waits for.
    animation?.finished.catch(() => undefined);
    return () => animation?.cancel();
  }, []);
  return (
    <div
      ref={ref}
      data-testid="renderable-shimmer"
      className="pointer-events-none absolute inset-0"
      style={{
        backgroundImage: "linear-gradient(90deg, transparent 25%, rgba(255,255,255,0.55) 50%, transparent 75%)",
        backgroundSize: "200% 100%",
      }}
    />
  );
}

function Skeleton() {
  const bar = "rounded bg-tarvolen-bg-active";
  return (
    <div data-testid="renderable-skeleton" className="flex animate-pulse flex-col gap-3 py-2">
      <div className={`h-5 w-2/5 ${bar}`} />
      <div className={`h-3 w-4/5 ${bar}`} />
      <div className={`h-3 w-3/5 ${bar}`} />
      <div className="flex gap-3">
        <div className={`h-16 flex-1 ${bar}`} />
        <div className={`h-16 flex-1 ${bar}`} />
        <div className={`h-16 flex-1 ${bar}`} />
      </div>
    </div>
  );
}

const TOOLBAR_BUTTON = "rounded-md p-1.5 text-tarvolen-text-tertiary transition-colors hover:bg-tarvolen-bg-hover hover:text-tarvolen-text-primary";

/** An icon button: its title is also its accessible name. A toolbar button unless styled otherwise. */
function IconButton({
  title,
  onClick,
  className = TOOLBAR_BUTTON,
  children,
}: {
  title: string;
  onClick: () => void;
  className?: string;
  children: ReactNode;
}) {
  return (
    <button type="button" title={title} aria-label={title} onClick={onClick} className={className}>
      {children}
    </button>
  );
}

function FullscreenLayer({ html, title, closeLabel, onClose }: { html: string; title: string; closeLabel: string; onClose: () => void }) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);
  return createPortal(
    <div
      data-testid="renderable-fullscreen"
      className="fixed inset-0 z-[100] flex items-center justify-center bg-black/60 p-6"
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div className="relative h-[85vh] w-full max-w-[1024px] rounded-xl bg-white shadow-xl">
        <IconButton
          title={closeLabel}
          onClick={onClose}
          className="absolute -top-3 -right-3 z-10 flex size-8 items-center justify-center rounded-full bg-white text-tarvolen-text-secondary shadow-md transition-colors hover:bg-tarvolen-bg-hover"
        >
          <X className="size-4" />
        </IconButton>
        <DocumentFrame html={html} title={title} className="size-full rounded-xl border-0" />
      </div>
    </div>,
    document.body,
  );
}

export interface RenderableCodeBlockProps {
  code: string;
  config: RenderableBlockConfig;
}

export function RenderableCodeBlock({ code, config }: RenderableCodeBlockProps) {
  const { t } = useI18n();
  const { label, fallbackLanguage, debounceMs = 300, errorSettleMs = 1000, maxHeight = 400, seamless = false, i18n } = config;
  const cache = renderCache(label);
  const [state, setState] = useState<RenderState>(() => (cache.has(code) ? SUCCESS : LOADING));
  const [expanded, setExpanded] = useState(false);
  const [tall, setTall] = useState(false);
  const [sourceShown, setSourceShown] = useState(false);
  const [fullscreen, setFullscreen] = useState(false);
  const [copied, setCopied] = useState(false);
  const containerRef = useRef<HTMLDivElement | null>(null);
  // The container survives in here after React lets go of it, for the kind's cleanup.
  const lastContainer = useRef<HTMLDivElement | null>(null);
  const codeRef = useRef(code);
  const configRef = useRef(config);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useLayoutEffect(() => {
    codeRef.current = code;
    configRef.current = config;
  });

  const attachContainer = useCallback((element: HTMLDivElement | null) => {
    containerRef.current = element;
    if (element) lastContainer.current = element;
  }, []);

  useEffect(
    () => () => {
      clearTimeout(copiedTimer.current);
      if (lastContainer.current) configRef.current.cleanup?.(lastContainer.current);
    },
    [],
  );

  useEffect(() => {
    if (!code.trim()) {
      setState(LOADING);
      return;
    }
    const container = containerRef.current;
    const cached = cache.get(code);
    if (cached !== undefined && container) {
      placeMarkup(container, cached);
      setState(SUCCESS);
      return;
    }
    const { preview } = configRef.current;
    if (preview && container && preview.render(code, container) !== false) {
      setState((current) => (current.kind === "previewing" ? current : PREVIEWING));
    }
    // Cleared when the code changes or the block goes away: a late result is then dropped.
    let live = true;
    let settleTimer: ReturnType<typeof setTimeout> | undefined;
    const renderTimer = setTimeout(() => {
      const target = containerRef.current;
      if (!target || codeRef.current !== code) return;
      const kind = configRef.current;
      // Without a preview the old output stays until the real render starts.
      if (!kind.preview) target.innerHTML = "";
      Promise.resolve()
        .then(() => kind.render(code, target))
        .then(
          (result) => {
            if (!live) return;
            const markup = typeof result === "string" ? result : target.innerHTML;
            if (markup) cache.set(code, markup);
            setState(SUCCESS);
          },
          (error: unknown) => {
            if (!live) return;
            // A diagram that is still arriving is often invalid for a moment: show a failure only once it stands.
            settleTimer = setTimeout(() => {
              if (live) setState({ kind: "error", message: failureMessage(error) });
            }, errorSettleMs);
          },
        );
    }, debounceMs);
    return () => {
      live = false;
      clearTimeout(renderTimer);
      clearTimeout(settleTimer);
    };
  }, [code, cache, debounceMs, errorSettleMs]);

  const measuring = state.kind === "success" || state.kind === "previewing";
  useEffect(() => {
    const container = containerRef.current;
    if (!measuring || !container) return;
    const measure = () => {
      const first = container.firstElementChild;
      const height = first instanceof HTMLElement ? first.offsetHeight : container.scrollHeight;
      setTall(height > maxHeight);
    };
    measure();
    const observer = new MutationObserver(measure);
    observer.observe(container, { childList: true, subtree: true, attributes: true, attributeFilter: ["style"] });
    return () => observer.disconnect();
  }, [measuring, maxHeight]);

  const closeFullscreen = useCallback(() => setFullscreen(false), []);

  if (!code.trim()) return null;

  const loading = state.kind === "loading";
  const failed = state.kind === "error";
  const clipped = !seamless && tall && !expanded;

  const copy = () => {
    clipboard.writeText(code).then(
      () => {
        setCopied(true);
        clearTimeout(copiedTimer.current);
        copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
      },
      () => undefined,
    );
  };

  const copyTitle = copied ? (i18n.copied ?? "✓") : (i18n.copyCode ?? t.chat.copy);
  const viewPreviewText = i18n.viewPreview ?? t.chat.renderableViewPreview;

  return (
    <div data-testid="renderable-block" className="group relative my-3 max-w-full">
      {!loading && !sourceShown && (
        <div
          data-testid="renderable-toolbar"
          className="absolute top-2 right-2 z-10 flex items-center gap-0.5 rounded-lg border border-tarvolen-border bg-white/95 p-0.5 opacity-0 shadow-sm transition-opacity group-hover:opacity-100 focus-within:opacity-100"
        >
          <IconButton title={copyTitle} onClick={copy}>
            {copied ? <Check className="size-3.5 text-tarvolen-success" /> : <Copy className="size-3.5" />}
          </IconButton>
          <IconButton title={i18n.download ?? t.chat.renderableDownload} onClick={() => void downloadSource(code, label, fallbackLanguage)}>
            <Download className="size-3.5" />
          </IconButton>
          {config.buildFullscreenHtml && (
            <IconButton title={i18n.fullscreen ?? t.chat.renderableFullscreen} onClick={() => setFullscreen(true)}>
              <Maximize2 className="size-3.5" />
            </IconButton>
          )}
          <IconButton title={i18n.viewCode ?? t.chat.renderableViewSource} onClick={() => setSourceShown(true)}>
            <Code className="size-3.5" />
          </IconButton>
        </div>
      )}

      {sourceShown && (
        <div className="relative">
          {state.kind === "success" && (
            <button
              type="button"
              onClick={() => setSourceShown(false)}
              className="absolute top-2 right-2 z-10 flex items-center gap-1 rounded-md border border-tarvolen-border bg-white px-2 py-1 text-xs text-tarvolen-text-secondary shadow-sm transition-colors hover:bg-tarvolen-bg-hover"
            >
              <Eye className="size-3.5" />
              {viewPreviewText}
            </button>
          )}
          <CodeBlock codeString={code} language={fallbackLanguage} />
        </div>
      )}

      {failed && !sourceShown && (
        <div data-testid="renderable-error">
          <div className="rounded-t-lg border border-b-0 border-red-200 bg-red-50 px-3 py-2 text-xs text-tarvolen-danger">{i18n.renderError}</div>
          <div className="[&>div]:mt-0 [&>div]:rounded-t-none">
            <CodeBlock codeString={code} language={fallbackLanguage} />
          </div>
        </div>
      )}

      <div
        data-testid="renderable-frame"
        className={`${sourceShown || failed ? "hidden" : ""} ${seamless ? "" : "overflow-hidden rounded-lg border border-tarvolen-border bg-white"}`}
      >
        <div
          data-testid="renderable-output"
          className={`relative overflow-x-auto ${seamless ? "" : "p-4"}`}
          style={clipped ? { maxHeight, overflowY: "hidden" } : undefined}
        >
          {loading && seamless && <Skeleton />}
          <div
            ref={attachContainer}
            data-testid="renderable-container"
            className={`flex justify-center-safe [&>svg]:h-auto [&>svg]:max-w-full ${
              loading ? (seamless ? "invisible absolute inset-x-0 top-0" : "invisible min-h-[100px]") : ""
            }`}
          />
          {loading && !seamless && (
            <div className="absolute inset-0 flex items-center justify-center bg-tarvolen-bg-muted text-sm text-tarvolen-text-muted">
              {i18n.loading}
            </div>
          )}
          {state.kind === "previewing" && <PreviewShimmer />}
          {clipped && (
            <div
              className="absolute inset-x-0 bottom-0 flex h-20 items-end justify-center pb-3"
              style={{ background: "linear-gradient(to bottom, transparent, white 75%)" }}
            >
              <button
                type="button"
                onClick={() => setExpanded(true)}
                className="flex items-center gap-1 rounded-full border border-tarvolen-border bg-white px-3 py-1 text-xs text-tarvolen-text-secondary shadow-sm transition-colors hover:bg-tarvolen-bg-hover"
              >
                {i18n.expand}
                <ChevronDown className="size-3.5" />
              </button>
            </div>
          )}
        </div>
        {tall && expanded && (
          <div className={`flex justify-center py-2 ${seamless ? "" : "border-t border-tarvolen-border"}`}>
            <button
              type="button"
              onClick={() => setExpanded(false)}
              className="flex items-center gap-1 rounded-full px-3 py-1 text-xs text-tarvolen-text-secondary transition-colors hover:bg-tarvolen-bg-hover"
            >
              <ChevronUp className="size-3.5" />
              {i18n.collapse}
            </button>
          </div>
        )}
      </div>

      {fullscreen && config.buildFullscreenHtml && (
        <FullscreenLayer
          html={config.buildFullscreenHtml(code)}
          title={i18n.fullscreen ?? t.chat.renderableFullscreen}
          closeLabel={t.common.close}
          onClose={closeFullscreen}
        />
      )}
    </div>
  );
}

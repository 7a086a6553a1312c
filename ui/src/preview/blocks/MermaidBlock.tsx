// Diagrams: a "mermaid" fence rendered to SVG by the diagram library, which
// is loaded the first time a diagram is shown. The library runs at its
// strict security level: labels are sanitised and diagrams cannot bind
// click handlers or run script.

import type { Mermaid } from "mermaid";
import { useMemo } from "react";
import type { RenderableBlockProps } from "../markdown/codeBlockRegistry";
import { useI18n } from "../../settings/i18n";
import { BoundedCache } from "./boundedCache";
import { placeMarkup } from "./placeMarkup";
import { cachedRender, RenderableCodeBlock, type RenderableBlockConfig } from "./RenderableCodeBlock";

const LABEL = "mermaid";
const FONT_FAMILY = "system-ui, -apple-system, sans-serif";

/** The last SVG of each diagram code, for the full-screen view. */
export const diagramCache = new BoundedCache<string>(30);

let loading: Promise<Mermaid> | null = null;

/** The library, loaded and set up once; diagrams that ask at the same time share the one load. */
export function loadMermaid(): Promise<Mermaid> {
  loading ??= import("mermaid").then(
    ({ default: mermaid }) => {
      mermaid.initialize({
        startOnLoad: false,
        theme: "base",
        themeVariables: {
          primaryColor: "#faf0e6",
          primaryTextColor: "#29261b",
          primaryBorderColor: "#d97757",
          lineColor: "#888579",
          secondaryColor: "#f5f0ea",
          tertiaryColor: "#ebe6df",
          fontFamily: FONT_FAMILY,
        },
        securityLevel: "strict",
        fontFamily: FONT_FAMILY,
      });
      return mermaid;
    },
    (error: unknown) => {
      // A failed load may succeed on the next diagram.
      loading = null;
      throw error;
    },
  );
  return loading;
}

/** Forgets the loaded library (tests). */
export function resetMermaidLoader(): void {
  loading = null;
}

function renderId(): string {
  let random = "";
  for (let i = 0; i < 6; i++) random += Math.floor(Math.random() * 36).toString(36);
  return `mermaid-${Date.now().toString(36)}${random}`;
}

/** What the library leaves in the page while it measures, and its error graphic after a failure. */
export function removeLeftovers(id: string): void {
  document.getElementById(id)?.remove();
  document.getElementById(`d${id}`)?.remove();
  for (const element of Array.from(document.querySelectorAll("[data-id]"))) {
    if (element.getAttribute("data-id") === id) {
      element.remove();
      break;
    }
  }
  for (const child of Array.from(document.body.children)) {
    if (child.id === "d-mermaid" || child.classList.contains("error-icon") || child.id.startsWith("dmermaid-")) child.remove();
  }
}

// One render at a time: the clean-up after a render sweeps the page for the
// library's working elements, which would take the next diagram's from under it.
let renderQueue: Promise<unknown> = Promise.resolve();

export function renderDiagram(code: string, container: HTMLElement): Promise<string> {
  const next = renderQueue.then(() => renderOne(code, container));
  renderQueue = next.catch(() => undefined);
  return next;
}

async function renderOne(code: string, container: HTMLElement): Promise<string> {
  const mermaid = await loadMermaid();
  const id = renderId();
  let svg: string;
  try {
    ({ svg } = await mermaid.render(id, code));
  } catch (error) {
    removeLeftovers(id);
    console.error("[MermaidBlock] render failed:", error instanceof Error ? error.message : String(error));
    throw error;
  }
  removeLeftovers(id);
  placeMarkup(container, svg);
  diagramCache.set(code, svg);
  return svg;
}

export function diagramDocument(code: string): string {
  // A diagram rendered before the page's cache of diagrams let it go is still in the block's cache.
  const svg = diagramCache.get(code) ?? cachedRender(LABEL, code) ?? "";
  return (
    `<!DOCTYPE html><html><head><meta charset="UTF-8">` +
    `<style>html,body{margin:0;background:#fff}` +
    `body{display:flex;justify-content:center;align-items:flex-start;padding:40px;box-sizing:border-box;min-height:100vh;overflow:auto}` +
    `svg{max-width:100%;height:auto}</style></head>` +
    `<body>${svg}</body></html>`
  );
}

export default function MermaidBlock({ code }: RenderableBlockProps) {
  const { t } = useI18n();
  const config = useMemo<RenderableBlockConfig>(
    () => ({
      label: LABEL,
      fallbackLanguage: "mermaid",
      render: renderDiagram,
      buildFullscreenHtml: diagramDocument,
      debounceMs: 300,
      errorSettleMs: 1000,
      maxHeight: 400,
      i18n: {
        loading: t.chat.mermaidLoading,
        renderError: t.chat.mermaidRenderError,
        expand: t.chat.mermaidExpand,
        collapse: t.chat.mermaidCollapse,
      },
    }),
    [t],
  );
  return <RenderableCodeBlock code={code} config={config} />;
}

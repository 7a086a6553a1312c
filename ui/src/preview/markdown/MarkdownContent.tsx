// The one view that turns Markdown into formatted output: answers and user
// messages in the chat, cards, previews of Markdown files. It must accept
// half-written Markdown, since answers are rendered while they stream.
//
// Raw HTML is shown as text and link addresses go through the library's
// sanitising, then through our own filter: only web, mail and in-page
// addresses stay, and a click hands web and mail addresses to the system's
// opener, so nothing in an answer can open a file or run anything.

import type { Element, ElementContent, Root } from "hast";
import { createContext, memo, Suspense, useContext, useMemo, useRef, type ComponentProps, type MouseEvent, type ReactNode } from "react";
import Markdown, { type Components } from "react-markdown";
import remarkBreaks from "remark-breaks";
import remarkGfm from "remark-gfm";
import { opener } from "../../platform";
import { CodeBlock } from "./CodeBlock";
import { lookupCodeBlock } from "./codeBlockRegistry";
import { extendMarkdownBlocks, type MarkdownBlocks } from "./markdownBlocks";
import { fenceLanguage, isOpenableAddress, linkAddress, splitCitations, swatchColour } from "./markdownText";

export type MarkdownVariant = "assistant" | "user";

/** A source of a web-search answer; only the title is read here. */
export interface MarkdownSource {
  title: string;
}

export interface MarkdownContentProps {
  content: string;
  searchResults?: readonly MarkdownSource[];
  /** Called with the 1-based source number of a clicked marker. */
  onCitationClick?: (n: number) => void;
  variant?: MarkdownVariant;
  /** The text is still being written: a code fence left open at its end is shown without highlighting until it closes. */
  streaming?: boolean;
  /** A blinking bar at the end of the text, where the next words will appear. */
  cursor?: boolean;
}

const REMARK_PLUGINS = [remarkGfm, remarkBreaks];

// The bar is an element of the last piece only, never a style of the whole text: when the
// stream ends, that piece alone is drawn again, not every block of a long answer restyled.
const CURSOR_CLASS = "streaming-cursor";
/** On the code element of a last fenced block: the bar goes at the foot of its frame. */
const CURSOR_MARK = "dataStreamingCursor";
const TEXT_BLOCKS = new Set(["p", "h1", "h2", "h3", "h4", "h5", "h6", "li", "blockquote"]);

const cursorElement = (): Element => ({ type: "element", tagName: "span", properties: { className: [CURSOR_CLASS] }, children: [] });

type HastChild = ElementContent | Root["children"][number];

/** The last child that shows something: white space between blocks does not. */
function lastShown(children: readonly HastChild[]): HastChild | undefined {
  for (let i = children.length - 1; i >= 0; i--) {
    const child = children[i];
    if (child.type === "element" || ((child.type === "text" || child.type === "raw") && /\S/.test(child.value))) return child;
  }
  return undefined;
}

const asElement = (child: HastChild | undefined): Element | undefined => (child?.type === "element" ? child : undefined);

/**
 * Puts the bar inside the last paragraph, heading, quote or list item, at the foot of a last
 * code block, else after the last block (or text shown as it was written).
 */
function rehypeStreamingCursor() {
  return (tree: Root) => {
    const shown = lastShown(tree.children);
    if (!shown) return;
    const last = asElement(shown);
    const item = last && (last.tagName === "ul" || last.tagName === "ol") ? asElement(lastShown(last.children)) : undefined;
    const code = last?.tagName === "pre" ? asElement(lastShown(last.children)) : undefined;
    if (item) item.children.push(cursorElement());
    else if (last && TEXT_BLOCKS.has(last.tagName)) last.children.push(cursorElement());
    else if (code?.tagName === "code") code.properties[CURSOR_MARK] = true;
    else tree.children.push(cursorElement());
  };
}

const CURSOR_PLUGINS = [rehypeStreamingCursor];

// Each parse has a fixed cost; shorter pieces are not worth it. A streaming
// answer parses at most about this much again per update.
const MIN_PIECE_CHARS = 500;

// In the last piece of a streaming text that ends inside a code fence: where
// that piece's text ends (the open fence's code reaches it). -1 elsewhere.
const OpenFenceEnd = createContext(-1);

interface Citations {
  titles: readonly string[];
  onClick?: (n: number) => void;
}

function CitationMarker({ n, title, onClick }: { n: number; title: string; onClick?: (n: number) => void }) {
  return (
    <button
      type="button"
      data-testid="citation-marker"
      title={title}
      onClick={(event) => {
        event.stopPropagation();
        onClick?.(n);
      }}
      className="mx-0.5 inline-flex cursor-pointer items-baseline rounded-full border-0 bg-tarvolen-clay-bg px-[5px] py-px align-baseline text-[11px] leading-none font-medium text-tarvolen-clay transition-colors hover:bg-tarvolen-clay-bg-15"
    >
      {n}
    </button>
  );
}

/** The children with "[n]" references in their own text turned into markers; the same children when none qualifies. */
function withCitations(children: ReactNode, citations: Citations | null): ReactNode {
  if (!citations) return children;
  const list = Array.isArray(children) ? children : [children];
  let changed = false;
  const out: ReactNode[] = [];
  list.forEach((child, index) => {
    const parts = typeof child === "string" ? splitCitations(child, citations.titles.length) : null;
    if (!parts) {
      out.push(child);
      return;
    }
    changed = true;
    parts.forEach((part, at) => {
      const key = `c${index}-${at}`;
      if (typeof part === "string") out.push(<span key={key}>{part}</span>);
      else out.push(<CitationMarker key={key} n={part.n} title={citations.titles[part.n - 1]} onClick={citations.onClick} />);
    });
  });
  return changed ? out : children;
}

function openLink(event: MouseEvent<HTMLAnchorElement>, href: string | undefined) {
  // The page's own handling of blank-target links is bypassed: only the addresses checked here are opened.
  event.preventDefault();
  if (!href) return;
  if (href.startsWith("#")) {
    const id = decodeURIComponent(href.slice(1));
    document.getElementById(id)?.scrollIntoView({ behavior: "smooth", block: "center" });
    return;
  }
  if (isOpenableAddress(href)) {
    opener.openUrl(href).catch((reason: unknown) => console.error("[MarkdownContent] Failed to open link:", reason));
  }
}

function FallbackBox() {
  return <div className="my-3 rounded-lg bg-tarvolen-bg-muted p-6 text-center text-sm text-tarvolen-text-muted">…</div>;
}

type CodeProps = ComponentProps<"code"> & { node?: { position?: { end?: { offset?: number } }; properties?: Record<string, unknown> } };

function codeElement(user: boolean) {
  return function MarkdownCode({ className, children, node }: CodeProps) {
    const openEnd = useContext(OpenFenceEnd);
    const lang = fenceLanguage(className);
    const cursor = node?.properties?.[CURSOR_MARK] === true;
    const text = String(children ?? "").replace(/\n$/, "");
    if (!lang && !text.includes("\n")) {
      const swatch = swatchColour(text);
      return (
        <code
          className={
            user
              ? "rounded bg-white/15 px-1 py-0.5 text-[0.9em] text-white"
              : "rounded bg-tarvolen-bg-active px-1 py-0.5 text-[0.9em] text-tarvolen-text-secondary"
          }
        >
          {swatch && (
            <span
              data-testid="colour-swatch"
              className="mr-1 inline-block size-3 rounded-sm border border-black/15 align-[-1px]"
              style={{ backgroundColor: swatch }}
            />
          )}
          {text}
          {cursor && <span className={CURSOR_CLASS} />}
        </code>
      );
    }
    const Block = lang ? lookupCodeBlock(lang) : undefined;
    if (Block) {
      return (
        <>
          <Suspense fallback={<FallbackBox />}>
            <Block code={text} />
          </Suspense>
          {cursor && <span className={CURSOR_CLASS} />}
        </>
      );
    }
    // Code still being written is tokenised again on every update for nothing: it is highlighted once its fence closes.
    const open = openEnd >= 0 && (node?.position?.end?.offset ?? -1) >= openEnd;
    return <CodeBlock codeString={text} language={lang} plain={open} cursor={cursor} />;
  };
}

// One code element per variant (and one frame around fences), shared by every
// element map, so that a new map (new sources) never remounts the code blocks
// under it.
const CODE_ELEMENTS = { assistant: codeElement(false), user: codeElement(true) };
const FenceFrame: Components["pre"] = ({ children }) => <>{children}</>;

function buildComponents(variant: MarkdownVariant, citations: Citations | null): Components {
  const user = variant === "user";
  const paragraphText = user ? "text-[14.5px] leading-relaxed my-1" : "text-[15px] leading-7 my-2";
  const strongText = user ? "font-semibold text-white" : "font-semibold text-tarvolen-text-primary";
  const headingColour = user ? "text-white" : "text-tarvolen-text-primary";
  return {
    p: ({ children }) => <p className={paragraphText}>{withCitations(children, citations)}</p>,
    h1: ({ children }) => <h1 className={`mt-5 mb-2 text-[20px] font-semibold ${headingColour}`}>{children}</h1>,
    h2: ({ children }) => <h2 className={`mt-4 mb-2 text-[18px] font-semibold ${headingColour}`}>{children}</h2>,
    h3: ({ children }) => <h3 className={`mt-3 mb-1 text-[16px] font-semibold ${headingColour}`}>{children}</h3>,
    ul: ({ children, className }) => (
      // Task lists carry their own boxes instead of bullets.
      <ul className={className?.includes("contains-task-list") ? "my-2 list-none space-y-1 pl-1" : "my-2 list-outside list-disc space-y-1 pl-6"}>
        {children}
      </ul>
    ),
    ol: ({ children, start }) => (
      <ol start={start} className="my-2 list-outside list-decimal space-y-1 pl-6">
        {children}
      </ol>
    ),
    li: ({ children, className }) => (
      <li className={`${user ? "text-[14.5px] leading-relaxed" : "text-[15px] leading-7"} ${className?.includes("task-list-item") ? "[&>input]:mr-2 [&>input]:accent-tarvolen-clay" : ""}`}>
        {withCitations(children, citations)}
      </li>
    ),
    blockquote: ({ children }) => (
      <blockquote
        className={
          user
            ? "my-3 border-l-2 border-white/40 pl-3 text-white/80 italic"
            : "my-3 border-l-2 border-tarvolen-clay pl-3 text-tarvolen-text-tertiary italic"
        }
      >
        {children}
      </blockquote>
    ),
    a: ({ href, children }) => {
      const address = linkAddress(href);
      return (
        <a
          href={address}
          target="_blank"
          rel="noopener noreferrer"
          onClick={(event) => openLink(event, address)}
          className={user ? "cursor-pointer underline" : "cursor-pointer text-tarvolen-text-tertiary hover:underline"}
        >
          {children}
        </a>
      );
    },
    strong: ({ children }) => <strong className={strongText}>{children}</strong>,
    table: ({ children }) => (
      <div className="my-3 overflow-x-auto rounded-lg border border-tarvolen-border bg-white">
        <table className="w-full border-collapse text-[14px] text-tarvolen-text-primary">{children}</table>
      </div>
    ),
    thead: ({ children }) => <thead className="bg-tarvolen-bg-muted">{children}</thead>,
    th: ({ children, style }) => (
      <th style={style} className="px-3 py-2 text-left font-medium">
        {children}
      </th>
    ),
    td: ({ children, style }) => (
      <td style={style} className="border-t border-tarvolen-border px-3 py-2">
        {children}
      </td>
    ),
    hr: () => <hr className={`my-4 border-0 border-t ${user ? "border-white/30" : "border-tarvolen-border"}`} />,
    img: () => null,
    pre: FenceFrame,
    code: CODE_ELEMENTS[variant],
  };
}

const PLAIN_COMPONENTS: Readonly<Record<MarkdownVariant, Components>> = {
  assistant: buildComponents("assistant", null),
  user: buildComponents("user", null),
};

/** One top-level piece of the text: parsed again only when its own text or the element map changes. */
const MarkdownPiece = memo(function MarkdownPiece({
  text,
  components,
  open,
  cursor,
}: {
  text: string;
  components: Components;
  open: boolean;
  cursor: boolean;
}) {
  const markdown = (
    <Markdown remarkPlugins={REMARK_PLUGINS} rehypePlugins={cursor ? CURSOR_PLUGINS : undefined} components={components}>
      {text}
    </Markdown>
  );
  // Always under the provider: a tree of another shape would mount the piece's elements anew once its fence closes.
  return <OpenFenceEnd.Provider value={open ? text.trimEnd().length : -1}>{markdown}</OpenFenceEnd.Provider>;
});

function MarkdownContentView({
  content,
  searchResults,
  onCitationClick,
  variant = "assistant",
  streaming = false,
  cursor = false,
}: MarkdownContentProps) {
  // Built again only when the sources, the handler or the variant change: streamed text reuses it.
  const components = useMemo(
    () =>
      searchResults && searchResults.length > 0
        ? buildComponents(variant, { titles: searchResults.map((s) => s.title), onClick: onCitationClick })
        : PLAIN_COMPONENTS[variant],
    [searchResults, onCitationClick, variant],
  );
  // While an answer streams only its last piece changes, so only that one is
  // split and parsed again; the pieces before it keep their text and elements.
  const previous = useRef<MarkdownBlocks | null>(null);
  const blocks = extendMarkdownBlocks(previous.current, content, MIN_PIECE_CHARS);
  previous.current = blocks;
  const { pieces } = blocks;
  const openAtEnd = streaming && blocks.openFence;
  return (
    <div className={`markdown-content min-w-0 break-words ${variant === "user" ? "text-white" : "text-tarvolen-text-primary"}`}>
      {pieces.map((piece, index) => (
        <MarkdownPiece
          key={index}
          text={piece}
          components={components}
          open={openAtEnd && index === pieces.length - 1}
          cursor={cursor && index === pieces.length - 1}
        />
      ))}
    </div>
  );
}

/** Renders again only when one of its inputs changes. */
export const MarkdownContent = memo(MarkdownContentView);

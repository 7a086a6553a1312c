// Benchmark hook, loaded only into a page opened with "?bench=1". It renders
// Markdown with the bare library (same Markdown plugins, no highlighting, no
// element overrides) so a benchmark can set the chat view's rendering of a
// conversation against it in the same page.

import { useLayoutEffect } from "react";
import { createRoot } from "react-dom/client";
import Markdown from "react-markdown";
import remarkBreaks from "remark-breaks";
import remarkGfm from "remark-gfm";

const PLUGINS = [remarkGfm, remarkBreaks];

export interface MarkdownBaselineResult {
  /** Milliseconds from handing the texts to React to the second frame after they are in the page. */
  ms: number;
  /** Elements rendered, to check the work was done. */
  elements: number;
}

declare global {
  interface Window {
    __tarvolenBench?: { renderPlainMarkdown(texts: string[]): Promise<MarkdownBaselineResult> };
  }
}

function PlainList({ texts, onCommit }: { texts: string[]; onCommit: () => void }) {
  useLayoutEffect(onCommit, [onCommit]);
  return (
    <div style={{ maxWidth: 760, margin: "0 auto", padding: "24px 24px 32px", display: "flex", flexDirection: "column", gap: 24 }}>
      {texts.map((text, index) => (
        <div key={index} className="markdown-content">
          <Markdown remarkPlugins={PLUGINS}>{text}</Markdown>
        </div>
      ))}
    </div>
  );
}

const afterNextPaint = () =>
  new Promise<number>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now()))));

/** Renders the texts over the whole window, measures until they are painted, and takes them away again. */
async function renderPlainMarkdown(texts: string[]): Promise<MarkdownBaselineResult> {
  const host = document.createElement("div");
  // Laid out like the chat column, on top of it, so the same amount of text is laid out and painted.
  host.style.cssText = "position:fixed;inset:0;z-index:2147483647;overflow-y:auto;background:#faf9f5";
  document.body.append(host);
  const root = createRoot(host);
  try {
    const started = performance.now();
    await new Promise<void>((resolve) => root.render(<PlainList texts={texts} onCommit={resolve} />));
    // The chat view is measured with the newest content at the bottom in view.
    host.scrollTop = host.scrollHeight;
    const painted = await afterNextPaint();
    return { ms: painted - started, elements: host.getElementsByTagName("*").length };
  } finally {
    root.unmount();
    host.remove();
  }
}

window.__tarvolenBench = { renderPlainMarkdown };

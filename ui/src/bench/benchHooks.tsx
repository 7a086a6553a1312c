// Benchmark hooks, loaded only into a page opened with "?bench=1":
// - Markdown rendered with the bare library (same Markdown plugins, no
//   highlighting, no element overrides), so a benchmark can set the chat
//   view's rendering of a conversation against it in the same page;
// - the conversation storage's append and load, timed in the page.

import { useLayoutEffect } from "react";
import { createRoot } from "react-dom/client";
import Markdown from "react-markdown";
import { appendMessage, flushPendingMessages, loadMessages } from "../conversations/conversationStorage";
import { fs } from "../platform";
import type { ChatMessage } from "../conversations/records";
import remarkBreaks from "remark-breaks";
import remarkGfm from "remark-gfm";

const PLUGINS = [remarkGfm, remarkBreaks];

export interface MarkdownBaselineResult {
  /** Milliseconds from handing the texts to React to the second frame after they are in the page. */
  ms: number;
  /** Elements rendered, to check the work was done. */
  elements: number;
}

interface BenchHooks {
  /** Renders the texts over the window until they are painted; `keep` leaves them there until `removePlainMarkdown`. */
  renderPlainMarkdown(texts: string[], keep?: boolean): Promise<MarkdownBaselineResult>;
  removePlainMarkdown(): void;
  /** Hands a message to the storage; settles once its line is on disk (timed by the caller, over many). */
  appendMessage(conversationId: string, message: ChatMessage): Promise<void>;
  /** Milliseconds to load a conversation's messages from its file, and how many there were. */
  loadMessages(conversationId: string): Promise<{ ms: number; count: number }>;
  /** Milliseconds for a file's text to reach the page, without reading it as messages. */
  readText(path: string): Promise<number>;
}

declare global {
  interface Window {
    __tarvolenBench?: BenchHooks;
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

let kept: (() => void) | null = null;

/** Renders the texts over the whole window, measures until they are painted, and takes them away again unless kept. */
async function renderPlainMarkdown(texts: string[], keep = false): Promise<MarkdownBaselineResult> {
  removePlainMarkdown();
  const host = document.createElement("div");
  // Laid out like the chat column, on top of it, so the same amount of text is laid out and painted.
  host.style.cssText = "position:fixed;inset:0;z-index:2147483647;overflow-y:auto;background:#faf9f5";
  document.body.append(host);
  const root = createRoot(host);
  const remove = () => {
    root.unmount();
    host.remove();
  };
  try {
    const started = performance.now();
    await new Promise<void>((resolve) => root.render(<PlainList texts={texts} onCommit={resolve} />));
    // The chat view is measured with the newest content at the bottom in view.
    host.scrollTop = host.scrollHeight;
    const painted = await afterNextPaint();
    return { ms: painted - started, elements: host.getElementsByTagName("*").length };
  } finally {
    if (keep) kept = remove;
    else remove();
  }
}

function removePlainMarkdown(): void {
  kept?.();
  kept = null;
}

async function appendNow(conversationId: string, message: ChatMessage): Promise<void> {
  const written = appendMessage(conversationId, message);
  await flushPendingMessages();
  await written;
}

async function timedLoad(conversationId: string): Promise<{ ms: number; count: number }> {
  const started = performance.now();
  const messages = await loadMessages(conversationId);
  return { ms: performance.now() - started, count: messages.length };
}

async function timedRead(path: string): Promise<number> {
  const started = performance.now();
  await fs.readTextFile(path);
  return performance.now() - started;
}

window.__tarvolenBench = {
  renderPlainMarkdown,
  removePlainMarkdown,
  appendMessage: appendNow,
  loadMessages: timedLoad,
  readText: timedRead,
};

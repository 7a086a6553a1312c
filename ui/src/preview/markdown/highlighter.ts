/// <reference types="react-syntax-highlighter" />
// The one highlighter of the interface: the Prism light build with a small
// fixed set of grammars. Registering a grammar brings in the grammars it
// extends (tsx brings jsx, typescript, javascript, clike and markup), and
// each answers to its aliases ("ts", "js", "py", "sh", "shell", "md", ...).
// Any other language renders as plain text.
//
// The library's own element builder scans its whole style sheet for every
// token, which makes a ten-line block cost tens of milliseconds; the builder
// here gives the same elements with the sheet's class names and each token's
// style worked out once. Token trees are kept by language and text, so a
// block that mounts again (a conversation opened again) is not tokenised again.

import { createElement, type CSSProperties, type ReactNode } from "react";
import type { SyntaxHighlighterProps } from "react-syntax-highlighter";
import PrismLight from "react-syntax-highlighter/dist/esm/prism-light";
import { createStyleObject } from "react-syntax-highlighter/dist/esm/create-element";
import bash from "react-syntax-highlighter/dist/esm/languages/prism/bash";
import javascript from "react-syntax-highlighter/dist/esm/languages/prism/javascript";
import json from "react-syntax-highlighter/dist/esm/languages/prism/json";
import markdown from "react-syntax-highlighter/dist/esm/languages/prism/markdown";
import python from "react-syntax-highlighter/dist/esm/languages/prism/python";
import tsx from "react-syntax-highlighter/dist/esm/languages/prism/tsx";
import typescript from "react-syntax-highlighter/dist/esm/languages/prism/typescript";
import oneDark from "react-syntax-highlighter/dist/esm/styles/prism/one-dark";
import oneLight from "react-syntax-highlighter/dist/esm/styles/prism/one-light";
import { refractor } from "refractor/core";

declare module "react-syntax-highlighter/dist/esm/create-element" {
  /** The library's style of a token: the sheet's entries for its class names and their combinations. */
  export function createStyleObject(classNames: string[], elementStyle: CSSProperties, stylesheet: Stylesheet): CSSProperties;
}

PrismLight.registerLanguage("tsx", tsx);
PrismLight.registerLanguage("typescript", typescript);
PrismLight.registerLanguage("javascript", javascript);
PrismLight.registerLanguage("python", python);
PrismLight.registerLanguage("bash", bash);
PrismLight.registerLanguage("shell", bash);
PrismLight.registerLanguage("json", json);
PrismLight.registerLanguage("markdown", markdown);

type Stylesheet = { [selector: string]: CSSProperties };
type TokenTree = ReturnType<typeof refractor.highlight>;

interface RowNode {
  type: "element" | "text";
  value?: string | number;
  tagName?: string | React.ComponentType<Record<string, unknown>>;
  properties?: { className?: string[]; style?: CSSProperties; [key: string]: unknown };
  children?: RowNode[];
}

// ---------------------------------------------------------------------------
// Token trees by language and text

/** Characters of code whose trees are kept; the oldest used go first. */
const TOKEN_CACHE_CHARS = 2_000_000;

const trees = new Map<string, TokenTree>();
let cachedChars = 0;
let lastStored: { key: string; language: string; code: string } | null = null;

const treeKey = (language: string, code: string) => `${language}\u0000${code}`;

function forget(key: string): void {
  if (trees.delete(key)) cachedChars -= key.length;
}

/**
 * Tokenises through Prism, reusing the tree of an earlier call with the same
 * language and text. A block that grows while it streams replaces its own
 * shorter tree instead of filling the store with every step.
 */
export function tokenize(code: string, language: string): TokenTree {
  const key = treeKey(language, code);
  const hit = trees.get(key);
  if (hit) {
    // Most recently used last, so eviction takes the least recently used.
    trees.delete(key);
    trees.set(key, hit);
    return hit;
  }
  // An unknown language throws here; the highlighter then shows the text plain.
  const tree = refractor.highlight(code, language);
  if (lastStored && lastStored.language === language && code.startsWith(lastStored.code)) forget(lastStored.key);
  trees.set(key, tree);
  cachedChars += key.length;
  lastStored = { key, language, code };
  for (const oldest of trees.keys()) {
    if (cachedChars <= TOKEN_CACHE_CHARS) break;
    forget(oldest);
  }
  return tree;
}

/** Whether a tree for this language and text is kept (tests). */
export function isTokenized(code: string, language: string): boolean {
  return trees.has(treeKey(language, code));
}

/** Empties the kept trees (tests). */
export function clearTokenCache(): void {
  trees.clear();
  cachedChars = 0;
  lastStored = null;
}

const cachingTokenizer = { highlight: tokenize };

// ---------------------------------------------------------------------------
// Elements from the highlighted rows

interface SheetFacts {
  /** Every class name that some selector of the sheet names. */
  selectorClasses: Set<string>;
  /** Token styles by class names, for tokens without a style of their own. */
  styles: Map<string, CSSProperties>;
}

const sheets = new WeakMap<Stylesheet, SheetFacts>();

function sheetFacts(stylesheet: Stylesheet): SheetFacts {
  let facts = sheets.get(stylesheet);
  if (!facts) {
    const selectorClasses = new Set<string>();
    for (const selector of Object.keys(stylesheet)) for (const name of selector.split(".")) selectorClasses.add(name);
    facts = { selectorClasses, styles: new Map() };
    sheets.set(stylesheet, facts);
  }
  return facts;
}

function tokenStyle(classNames: string[], own: CSSProperties | undefined, stylesheet: Stylesheet, facts: SheetFacts): CSSProperties {
  if (own) return createStyleObject(classNames, { ...own }, stylesheet);
  const key = classNames.join(" ");
  let style = facts.styles.get(key);
  if (!style) {
    style = createStyleObject(classNames, {}, stylesheet);
    facts.styles.set(key, style);
  }
  return style;
}

function renderNode(node: RowNode, stylesheet: Stylesheet, facts: SheetFacts, key: string): ReactNode {
  if (node.type === "text") return node.value;
  const tag = node.tagName;
  if (!tag) return undefined;
  const properties = node.properties ?? {};
  const classNames = properties.className ?? [];
  // Class names the sheet styles become inline styles; the rest stay as classes.
  const kept = (classNames.includes("token") ? ["token"] : []).concat(classNames.filter((name) => !facts.selectorClasses.has(name)));
  const props = {
    ...properties,
    className: kept.join(" ") || undefined,
    style: tokenStyle(classNames, properties.style, stylesheet, facts),
  };
  const children = (node.children ?? []).map((child, index) => renderNode(child, stylesheet, facts, `code-segment-1-${index}`));
  // A key among the node's own properties (line numbers carry one) wins, as with the library.
  return createElement(tag, { key, ...props }, children);
}

function renderRows({ rows, stylesheet }: { rows: RowNode[]; stylesheet: Stylesheet }): ReactNode {
  const facts = sheetFacts(stylesheet);
  return rows.map((row, index) => renderNode(row, stylesheet, facts, `code-segment-${index}`));
}

/**
 * The Prism light highlighter with the element builder and token store above.
 * Lines are wrapped in elements only when asked, as the library does by default.
 */
export function SyntaxHighlighter(props: SyntaxHighlighterProps) {
  const inline = props.useInlineStyles !== false;
  return createElement(PrismLight, {
    astGenerator: cachingTokenizer,
    ...(inline ? { renderer: renderRows } : {}),
    ...props,
    wrapLines: props.wrapLines ?? false,
  });
}

/** Answers use One Light; file previews use One Dark. */
export { oneDark, oneLight };

// Readers of search results and of the sources list that ends many answers:
// the progress view lists the items of a web search, and the chat view shows
// an answer's sources as cards instead of as text.

import type { WebSearchResult } from "../search";

const SEARCH_JSON_COMMENT = /<!--SEARCH_JSON:([\s\S]*?)-->/;

function jsonList(text: string): unknown[] | null {
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

/**
 * The items of a search result: the JSON list inside a "<!--SEARCH_JSON:…-->"
 * comment, else the whole text when it is a JSON list, else null.
 */
export function parseSearchJson(text: string): unknown[] | null {
  const comment = SEARCH_JSON_COMMENT.exec(text);
  if (comment) {
    const list = jsonList(comment[1]);
    if (list) return list;
  }
  return jsonList(text);
}

// The headings that open a sources list. Longer words come first so that
// "参考资料" is not taken as "参考" followed by text.
const SOURCE_WORDS = "(?:参考来源|参考资料|参考|来源|References|Reference|Sources|Source)";
// A heading starts a line; the line breaks before it go with the trailing
// blanks that are trimmed afterwards.
const HEADING = new RegExp(`(?:^|\n)(?:#{1,3}[ \t]*)?${SOURCE_WORDS}[:：]?[ \t]*`, "gi");
// One entry: an optional "[", one or two digits, an optional "]", text and an address.
const LIST_LINE = /^\[?\d{1,2}\]?.*?https?:\/\//;
const INLINE_ENTRY = /\[?\d{1,2}\]?[^[\n]*?https?:\/\/[^\s[]*/y;
const BLANKS = /[ \t]+/y;

/** The heading on a line of its own, then numbered lines with an address each, to the end. */
function isBlockList(rest: string): boolean {
  if (!rest.startsWith("\n")) return false;
  const lines = rest.trimEnd().split("\n").filter((line) => line !== "");
  return lines.length > 0 && lines.every((line) => LIST_LINE.test(line));
}

/** Entries separated by blanks on the heading's own line, to the end. */
function isInlineList(rest: string): boolean {
  const line = rest.trimEnd();
  if (line === "" || line.includes("\n")) return false;
  let at = 0;
  for (;;) {
    INLINE_ENTRY.lastIndex = at;
    if (!INLINE_ENTRY.exec(line)) return false;
    at = INLINE_ENTRY.lastIndex;
    if (at === line.length) return true;
    BLANKS.lastIndex = at;
    if (!BLANKS.exec(line)) return false;
    at = BLANKS.lastIndex;
  }
}

/** The answer without a sources list at its end, trailing blanks trimmed. */
export function stripSourcesSection(text: string): string {
  // A list runs to the end of the text and none of its lines can be a
  // heading, so only the last heading can open one.
  let last: RegExpExecArray | null = null;
  for (const match of text.matchAll(HEADING)) last = match;
  if (last) {
    const rest = text.slice(last.index + last[0].length);
    if (isBlockList(rest) || isInlineList(rest)) return text.slice(0, last.index).trimEnd();
  }
  return text.trimEnd();
}

const FIRST_SOURCE_WORD = new RegExp(`${SOURCE_WORDS}[:：]?`, "i");
const SOURCE_ENTRY = /\[(\d{1,2})\]([^[\n]*?)(https?:\/\/[^\s[\]()]+)/g;

function hostOf(address: string): string {
  try {
    return new URL(address).hostname;
  } catch {
    return "";
  }
}

/** The numbered entries of an answer's sources list; null when it has none. */
export function extractSources(text: string): WebSearchResult[] | null {
  const start = FIRST_SOURCE_WORD.exec(text);
  if (!start) return null;
  const results: WebSearchResult[] = [];
  for (const match of text.slice(start.index).matchAll(SOURCE_ENTRY)) {
    const [, number, rawTitle, url] = match;
    const title = rawTitle
      .replace(/[《》「」【】]/g, "")
      .trim()
      .replace(/[-—–]$/, "")
      .trim();
    results.push({ title: title === "" ? `Source ${number}` : title, url, snippet: "", source: hostOf(url) });
  }
  return results.length > 0 ? results : null;
}

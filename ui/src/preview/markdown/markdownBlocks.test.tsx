import { renderToStaticMarkup } from "react-dom/server";
import Markdown from "react-markdown";
import remarkBreaks from "remark-breaks";
import remarkGfm from "remark-gfm";
import { describe, expect, it } from "vitest";
import { extendMarkdownBlocks, splitMarkdownBlocks, type MarkdownBlocks } from "./markdownBlocks";
import { closeUnterminatedFence } from "./markdownText";
import { STREAMED_MARKDOWN } from "./testing";

const PLUGINS = [remarkGfm, remarkBreaks];

// The library puts line breaks between top-level elements (white space that shows nothing); pieces
// rendered apart lack the ones between them.
const html = (text: string) =>
  renderToStaticMarkup(<Markdown remarkPlugins={PLUGINS}>{text}</Markdown>)
    .replace(/(<\/(?:p|h\d|ul|ol|pre|table|blockquote)>|<hr\/>)\n/g, "$1")
    .replace(/\n(?=<(?:p|h\d|ul|ol|pre|table|blockquote|hr)[ />])/g, "");

const CASES: [string, string, number][] = [
  [
    "an answer: heading, prose with a list, a fence holding blank and first-column lines, a table",
    "### Case\n\nRead it **first**.\n\n- one\n- two\n\n```ts\nconst a = 1;\n\nexport {};\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nDone.",
    5,
  ],
  ["a loose list and an ordered one after it", "- a\n\n- b\n\n  more of b\n\n1. x\n\n2. y\n\nafter", 2],
  ["a tilde fence holding backtick lines", "~~~\n```\n\nstill code\n~~~\n\nafter", 2],
  ["a longer fence that a shorter one cannot close", "````md\n```\n\nstill code\n```\n````\n\nafter", 2],
  ["backticks in a fence's info text make no fence", "``` a`b\n\nafter", 2],
  ["an indented fence inside a list item", "- item\n\n  ```\n  code\n\n  more\n  ```\n\nafter", 2],
  ["an HTML comment across blank lines", "<!--\n\nhidden\n\n-->\n\nafter", 2],
  ["a pre block across blank lines", "<pre>\n\ncode\n\n</pre>\n\nafter", 2],
  ["an indented code block across a blank line", "para\n\n    code\n\n    more\n\nend", 2],
  ["quotes apart stay apart", "> a\n\n> b", 2],
  ["a setext heading and a rule", "Title\n===\n\npara\n\n---\n\nafter", 4],
  ["a nested list", "1. a\n   - b\n\n     c\n\n2. d\n\nend", 2],
  ["link definitions reach across the text", "see [x]\n\n[x]: https://example.com", 1],
  ["footnotes reach across the text", "a[^1]\n\n[^1]: note", 1],
  ["blank lines around and between", "\n\nfirst\n\n\n\nsecond\n\n", 2],
  ["an answer still streaming inside a fence", closeUnterminatedFence("Here:\n\n```python\nx = 1\n\ny = 2"), 2],
];

describe("splitMarkdownBlocks", () => {
  it.each(CASES)("renders the pieces as the whole: %s", (_name, written, count) => {
    // A last line without its line break may still change, so it joins the piece before it.
    const text = `${written}\n`;
    const pieces = splitMarkdownBlocks(text);
    expect(pieces).toHaveLength(count);
    expect(pieces.map(html).join("")).toBe(html(text));
  });

  it.each([0, 40])("changes only the last piece as text is appended (pieces of at least %i characters)", (minLength) => {
    const text = `${CASES[0][1]}\n\n1. first\n2. second\n\n---\n\n<!--\n\nnote\n-->\n\n10) ten\n\nend`;
    const full = splitMarkdownBlocks(text, minLength);
    expect(full.length).toBeGreaterThan(2);
    for (let end = 1; end < text.length; end++) {
      const pieces = splitMarkdownBlocks(closeUnterminatedFence(text.slice(0, end)), minLength);
      expect(pieces.slice(0, -1), text.slice(0, end)).toEqual(full.slice(0, pieces.length - 1));
    }
    expect(full.slice(0, -1).every((piece) => piece.length >= minLength)).toBe(true);
    expect(full.map(html).join("")).toBe(html(text));
  });
});

// Answers as they stream in: each text is fed in growing prefixes, cut at every character and at
// coarser steps, each split going on from the one before.
const STREAMED: [string, string][] = [["the first case's answer", CASES[0][1]], ...STREAMED_MARKDOWN];

function streamed(text: string, step: number, minLength: number): MarkdownBlocks {
  let blocks: MarkdownBlocks | null = null;
  for (let end = Math.min(step, text.length); ; end = Math.min(end + step, text.length)) {
    const prefix = text.slice(0, end);
    blocks = extendMarkdownBlocks(blocks, prefix, minLength);
    expect(blocks.pieces, JSON.stringify(prefix)).toEqual(splitMarkdownBlocks(prefix, minLength));
    if (end === text.length) return blocks;
  }
}

describe("extendMarkdownBlocks", () => {
  it.each(STREAMED)("goes on from the last split as the whole split would, and renders as the whole: %s", (_name, written) => {
    const text = `${written}\n`;
    for (const minLength of [0, 30, 500]) {
      for (const step of [1, 7, 50]) {
        const blocks = streamed(text, step, minLength);
        expect(blocks.pieces.map(html).join("")).toBe(html(text));
      }
    }
  });

  it("keeps the pieces of the unchanged start and starts over when earlier text changed", () => {
    const first = extendMarkdownBlocks(null, "para one\n\npara two\n\npara", 0);
    const next = extendMarkdownBlocks(first, "para one\n\npara two\n\nparagraph three\n", 0);
    expect(next.pieces[0]).toBe(first.pieces[0]);
    expect(next.pieces).toEqual(["para one", "para two", "paragraph three\n"]);
    // An answer started again (a retry) shares nothing with the one before.
    expect(extendMarkdownBlocks(next, "other\n\ntext", 0).pieces).toEqual(splitMarkdownBlocks("other\n\ntext"));
    expect(extendMarkdownBlocks(next, "", 0).pieces).toEqual([""]);
  });

  it("knows when the text ends inside a code fence", () => {
    expect.assertions(6);
    for (const [text, open] of [
      ["Here:\n\n```py\nx = 1", true],
      ["Here:\n\n```py\nx = 1\n```", false],
      ["````\n```\nx", true],
      ["~~~\nx\n~~~\n\n```", true],
      ["see [x]\n\n```\ncode\n\n[x]: https://example.com", true],
      ["inline ``` is no fence", false],
    ] as const) {
      expect(extendMarkdownBlocks(null, text).openFence, text).toBe(open);
    }
  });
});

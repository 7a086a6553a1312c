import { renderToStaticMarkup } from "react-dom/server";
import Markdown from "react-markdown";
import remarkBreaks from "remark-breaks";
import remarkGfm from "remark-gfm";
import { describe, expect, it } from "vitest";
import { splitMarkdownBlocks } from "./markdownBlocks";
import { closeUnterminatedFence } from "./markdownText";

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

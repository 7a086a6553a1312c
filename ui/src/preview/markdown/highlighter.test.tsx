import { renderToStaticMarkup } from "react-dom/server";
import PrismLight from "react-syntax-highlighter/dist/esm/prism-light";
import { afterEach, describe, expect, it } from "vitest";
import { SyntaxHighlighter, clearTokenCache, isTokenized, oneDark, oneLight, tokenize } from "./highlighter";

afterEach(clearTokenCache);

const SAMPLES: [string, string][] = [
  ["typescript", 'export function f(a: string): number {\n  // a comment\n  return `x ${a}`.length; /* two\n  lines */\n}'],
  ["python", 'def f(x):\n    """Doc\n    string."""\n    return x + 1'],
  ["bash", 'set -e\necho "$HOME" | grep -c x\n'],
  ["json", '{ "a": [1, true, null] }'],
  ["markdown", "# Title\n\n- item with `code`\n\n```js\nlet a = 1\n```"],
  ["tsx", "const el = <div className=\"a\">{value}</div>;"],
  ["cobol", "DISPLAY 'HELLO'."],
  ["text", "plain\ntext"],
];

const VARIANTS = {
  "answer block": { style: oneLight, wrapLongLines: true, customStyle: { margin: 0 }, codeTagProps: { style: { fontSize: "inherit" } } },
  "file preview with line numbers": { style: oneDark, showLineNumbers: true, lineNumberStyle: { minWidth: "2em" } },
  "plain defaults": { style: oneLight },
  "wrapped lines with their own props": { style: oneLight, wrapLines: true, lineProps: { style: { display: "block" } } },
};

describe("SyntaxHighlighter", () => {
  it.each(Object.entries(VARIANTS))("gives the library's own markup: %s", (_name, props) => {
    for (const [language, code] of SAMPLES) {
      const ours = renderToStaticMarkup(
        <SyntaxHighlighter language={language} {...props}>
          {code}
        </SyntaxHighlighter>,
      );
      const library = renderToStaticMarkup(
        <PrismLight language={language} {...props}>
          {code}
        </PrismLight>,
      );
      expect(ours, language).toBe(library);
    }
  });

  it("keeps one tree per text, and a growing text replaces its shorter tree", () => {
    const first = tokenize("let a = 1", "typescript");
    expect(tokenize("let a = 1", "typescript")).toBe(first);
    tokenize("let a = 1;\nlet b", "typescript");
    expect(isTokenized("let a = 1", "typescript")).toBe(false);
    expect(isTokenized("let a = 1;\nlet b", "typescript")).toBe(true);
    // The same text in another language is another tree.
    tokenize("let a = 1;\nlet b", "javascript");
    expect(isTokenized("let a = 1;\nlet b", "typescript")).toBe(true);
  });
});

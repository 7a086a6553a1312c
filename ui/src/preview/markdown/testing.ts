// Markdown answers for the tests of the renderer: each has blocks that a
// split while streaming could get wrong.

export const STREAMED_MARKDOWN: [string, string][] = [
  ["lists, a rule, a comment across blank lines, a numbered item with a parenthesis", "1. first\n2. second\n\n---\n\n<!--\n\nnote\n-->\n\n10) ten\n\nend"],
  ["a table after prose", "Options:\n\n| option | default |\n|---|---|\n| `limit` | 10 |\n| `overwrite` | false |\n\nThat is all."],
  ["footnotes and a reference defined at the end", "A claim[^1] and [a link][ref].\n\nMore text.\n\n[^1]: The note.\n[ref]: https://example.com"],
  ["math written as TeX", "Inline $a^2 + b^2$ here.\n\n$$\n\\int_0^1 x\\,dx\n\n= \\tfrac12\n$$\n\nafter"],
  ["a mermaid block between paragraphs", "Flow:\n\n```mermaid\ngraph TD\n\n  A --> B\n```\n\nDone."],
  ["HTML blocks one after another", "<div>\n<b>x</b>\n</div>\n\n<details>\n\n<summary>s</summary>\n\n</details>\n\n<pre>\n\nkept\n\n</pre>\n\ntext"],
  ["citations in prose and in a list", "Fact [1] and [2].\n\n- see [1]\n- and [3]\n\nEnd [2]."],
  ["a longer fence holding shorter ones, then prose", "````md\n```js\nx\n````\n\nafter"],
  ["code in two languages and a tilde fence", "```ts\nconst a = 1;\n\nexport {};\n```\n\n~~~sh\nls\n\n~~~\n\n```python\ndef f():\n    return 1\n```\n\nend"],
];

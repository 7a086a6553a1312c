// HTML to Markdown as a few text replacements: good enough for the article
// Readability hands back, which is already clean markup.
const HTML_TO_MARKDOWN: [RegExp, string | ((...groups: string[]) => string)][] = [
  [/<\/?(?:div|section|article|aside|main)(?:\s[^>]*)?>/gi, "\n"],
  [/<h([1-4])(?:\s[^>]*)?>(.*?)<\/h\1>/gi, (_m, level: string, content: string) => `\n${"#".repeat(Number(level))} ${content}\n`],
  [/<p(?:\s[^>]*)?>([\s\S]*?)<\/p>/gi, "\n$1\n"],
  [/<(strong|b)(?:\s[^>]*)?>(.*?)<\/\1>/gi, "**$2**"],
  [/<(em|i)(?:\s[^>]*)?>(.*?)<\/\1>/gi, "*$2*"],
  [/<a\s[^>]*?href\s*=\s*["']([^"']*)["'][^>]*>(.*?)<\/a>/gi, "[$2]($1)"],
  [/<img\s[^>]*?src\s*=\s*["']([^"']*)["'][^>]*?alt\s*=\s*["']([^"']*)["'][^>]*>/gi, "![$2]($1)"],
  [/<img\s[^>]*?src\s*=\s*["']([^"']*)["'][^>]*>/gi, "![]($1)"],
  // Each item on its own line, so that adjacent items do not run together.
  [/<li(?:\s[^>]*)?>([\s\S]*?)<\/li>/gi, "- $1\n"],
  [/<\/?(?:ul|ol)(?:\s[^>]*)?>/gi, "\n"],
  [/<pre(?:\s[^>]*)?>\s*<code(?:\s[^>]*)?>([\s\S]*?)<\/code>\s*<\/pre>/gi, "\n```\n$1\n```\n"],
  [/<code(?:\s[^>]*)?>(.*?)<\/code>/gi, "`$1`"],
  [/<blockquote(?:\s[^>]*)?>([\s\S]*?)<\/blockquote>/gi, "\n> $1\n"],
  [/<hr(?:\s[^>]*)?\/?>/gi, "\n---\n"],
  [/<br(?:\s[^>]*)?\/?>/gi, "\n"],
  [/<[^>]+>/g, ""],
  [/&amp;/g, "&"],
  [/&lt;/g, "<"],
  [/&gt;/g, ">"],
  [/&quot;/g, '"'],
  [/&#39;/g, "'"],
  [/&nbsp;/g, " "],
  [/\n{3,}/g, "\n\n"],
];

export function htmlToMarkdown(html: string): string {
  let text = html;
  for (const [pattern, replacement] of HTML_TO_MARKDOWN) {
    text = typeof replacement === "string" ? text.replace(pattern, replacement) : text.replace(pattern, replacement as (...args: string[]) => string);
  }
  return text.trim();
}

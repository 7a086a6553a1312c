// The article of a fetched page as Markdown: linkedom parses the page and
// Readability picks the article out. Run in a worker of its own (see
// article.worker.ts), where a heavy page cannot hold the window.

import { htmlToMarkdown } from "./htmlToMarkdown";

/** The page's article as Markdown, or null when Readability finds none (or anything fails). */
export async function extractArticleHere(html: string, pageUrl: string): Promise<string | null> {
  try {
    // Loaded on first use: only pages fetched as articles need them.
    const [{ parseHTML }, { Readability }] = await Promise.all([import("linkedom"), import("@mozilla/readability")]);
    const { document } = parseHTML(html);
    try {
      const base = document.createElement("base");
      base.setAttribute("href", pageUrl);
      document.head?.appendChild(base);
    } catch {
      // Without a base, relative links stay relative.
    }
    const article = new Readability(document as unknown as Document).parse();
    if (!article?.content) return null;
    const lines: string[] = [];
    if (article.title) lines.push(`# ${article.title}`);
    if (article.byline) lines.push(`Author: ${article.byline}`);
    if (article.excerpt && article.excerpt !== article.title) lines.push(`> ${article.excerpt}`);
    lines.push("", htmlToMarkdown(article.content));
    return lines.join("\n");
  } catch {
    return null;
  }
}

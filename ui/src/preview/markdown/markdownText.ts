// Pure helpers of the Markdown renderer: preparing streamed text, reading a
// fence's language, the colour swatch test, citation markers in plain text,
// which link addresses may stay, and the extension "Save as" offers.

/**
 * Closes a backtick fence left open at the end, so that an answer streaming
 * inside a code block renders as code and not as paragraphs. Only lines that
 * start in the first column with three or more backticks count.
 */
export function closeUnterminatedFence(content: string): string {
  let open = false;
  for (const line of content.split("\n")) {
    if (/^`{3,}/.test(line)) open = !open;
  }
  return open ? `${content}\n\`\`\`` : content;
}

/** The language of a code element: "language-" and the word characters after it; null when none. */
export function fenceLanguage(className: string | undefined): string | null {
  const match = /language-(\w+)/.exec(className ?? "");
  return match ? match[1] : null;
}

/** A colour written as "#" and 3 or 6 hexadecimal digits, for the swatch before inline code. */
export function swatchColour(text: string): string | null {
  const trimmed = text.trim();
  return /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.test(trimmed) ? trimmed : null;
}

export type CitationPart = string | { n: number };

/**
 * Splits a text at its "[n]" references (one or two digits) whose number is a
 * source (1 to `count`). Null when nothing qualifies, so the caller can keep
 * the original text and its element as they are.
 */
export function splitCitations(text: string, count: number): CitationPart[] | null {
  if (count <= 0 || !text.includes("[")) return null;
  const parts: CitationPart[] = [];
  const pattern = /\[(\d{1,2})\]/g;
  let last = 0;
  let found = false;
  for (let match = pattern.exec(text); match; match = pattern.exec(text)) {
    const n = Number(match[1]);
    if (n < 1 || n > count) continue;
    if (match.index > last) parts.push(text.slice(last, match.index));
    parts.push({ n });
    last = match.index + match[0].length;
    found = true;
  }
  if (!found) return null;
  if (last < text.length) parts.push(text.slice(last));
  return parts;
}

const KEPT_ADDRESS = /^(?:https?:\/\/|mailto:|tel:|#)/i;
const OPENABLE_ADDRESS = /^(?:https?:\/\/|mailto:)/i;

/**
 * The address a Markdown link keeps: web, mail and in-page addresses; every
 * other one (relative or local paths, other schemes) is dropped, which leaves
 * a link that shows its text and does nothing.
 */
export function linkAddress(href: string | undefined): string | undefined {
  if (!href) return undefined;
  return KEPT_ADDRESS.test(href) ? href : undefined;
}

/** Whether a click on a link may hand its address to the system's opener. */
export function isOpenableAddress(href: string): boolean {
  return OPENABLE_ADDRESS.test(href);
}

/** Fence language to the file extension "Save as" offers; keys match exactly. */
export const CODE_FILE_EXTENSIONS: Readonly<Record<string, string>> = {
  typescript: ".ts",
  tsx: ".tsx",
  javascript: ".js",
  jsx: ".jsx",
  python: ".py",
  bash: ".sh",
  shell: ".sh",
  json: ".json",
  html: ".html",
  css: ".css",
  sql: ".sql",
  rust: ".rs",
  go: ".go",
  java: ".java",
  kotlin: ".kt",
  swift: ".swift",
  ruby: ".rb",
  php: ".php",
  yaml: ".yml",
  toml: ".toml",
  xml: ".xml",
  markdown: ".md",
  c: ".c",
  cpp: ".cpp",
};

export function codeFileExtension(language: string | null | undefined): string {
  return (language && Object.hasOwn(CODE_FILE_EXTENSIONS, language) && CODE_FILE_EXTENSIONS[language]) || ".txt";
}

/** More lines than this make a code block collapsible. */
export const COLLAPSE_LINE_LIMIT = 15;

export function countLines(code: string): number {
  return code.split("\n").length;
}

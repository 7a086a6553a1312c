// Cuts tool results before they go back to the model: line-oriented results
// keep their first and last lines, everything else its beginning and end.
// The fuller the conversation's context already is, the less is kept.
// Lengths are UTF-16 code units.

interface Limits {
  headLines: number;
  tailLines: number;
  maxChars: number;
}

const TOOL_LIMITS: Readonly<Record<string, Limits>> = {
  read_file: { headLines: 150, tailLines: 20, maxChars: 15_000 },
  run_command: { headLines: 150, tailLines: 30, maxChars: 15_000 },
  list_directory: { headLines: 100, tailLines: 0, maxChars: 8_000 },
  find_files: { headLines: 100, tailLines: 0, maxChars: 8_000 },
  search_files: { headLines: 50, tailLines: 0, maxChars: 8_000 },
  web_search: { headLines: 0, tailLines: 0, maxChars: 8_000 },
};

const DEFAULT_LIMITS: Limits = { headLines: 0, tailLines: 0, maxChars: 3_500 };

// skill_manage answers with JSON whose proposal card the chat reads back;
// cut, it would no longer parse and the card would be lost. Its own limits
// bound its size.
const UNCUT: ReadonlySet<string> = new Set(["skill_manage"]);

function scaleFor(contextUsagePercent: number | undefined): number {
  if (contextUsagePercent === undefined || !(contextUsagePercent >= 50)) return 1;
  if (contextUsagePercent < 70) return 0.7;
  if (contextUsagePercent < 85) return 0.4;
  return 0.25;
}

/** Keeps the beginning and the end of a text, with a note of what was left out between them. */
export function truncateMiddle(text: string, maxChars: number): string {
  if (text.length <= maxChars) return text;
  const tail = Math.min(500, Math.floor(maxChars * 0.15));
  const head = maxChars - tail - 50;
  const omitted = text.length - head - tail;
  return `${text.slice(0, head)}\n\n[... ${omitted} characters omitted ...]\n\n${text.slice(text.length - tail)}`;
}

export function limitToolResult(toolName: string, text: string, contextUsagePercent?: number): string {
  if (text === "" || UNCUT.has(toolName)) return text;
  let { headLines, tailLines, maxChars } = TOOL_LIMITS[toolName] ?? DEFAULT_LIMITS;
  const scale = scaleFor(contextUsagePercent);
  if (scale < 1) {
    headLines = Math.max(20, Math.floor(headLines * scale));
    tailLines = Math.max(5, Math.floor(tailLines * scale));
    maxChars = Math.max(1_500, Math.floor(maxChars * scale));
  }
  if (text.length <= maxChars) return text;

  const lines = text.split("\n");
  if (headLines > 0 && lines.length > headLines + tailLines + 1) {
    const omitted = lines.length - headLines - tailLines;
    const kept = [...lines.slice(0, headLines), `\n[... ${omitted} lines omitted ...]\n`];
    if (tailLines > 0) kept.push(...lines.slice(lines.length - tailLines));
    const cut = kept.join("\n");
    return cut.length > maxChars ? truncateMiddle(cut, maxChars) : cut;
  }
  return truncateMiddle(text, maxChars);
}

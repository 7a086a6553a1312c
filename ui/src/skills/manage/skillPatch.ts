// The fuzzy search and replace of skill patches. Three strategies are tried
// in turn, each more forgiving than the one before; the first that finds the
// search text decides. Each match is a span of the original text, so
// replacing keeps everything around it byte for byte.

export type PatchStrategy = "exact" | "line_trimmed" | "whitespace_normalized";

type Span = [start: number, end: number];

export type PatchOutcome = { ok: true; text: string; count: number; strategy: PatchStrategy } | { ok: false; error: string };

function exactSpans(text: string, search: string): Span[] {
  const spans: Span[] = [];
  for (let at = text.indexOf(search); at !== -1; at = text.indexOf(search, at + search.length)) spans.push([at, at + search.length]);
  return spans;
}

function lineTrimmedSpans(text: string, search: string): Span[] {
  const fileLines = text.split("\n");
  const searchLines = search.split("\n");
  const unchanged = (lines: string[]) => lines.every((line) => line === line.trim());
  if (unchanged(fileLines) && unchanged(searchLines)) return [];
  // A search ending in a line feed asks for whole lines: its last, empty line
  // stands for that line feed, which the span takes from the file.
  const endsWithBreak = search.endsWith("\n");
  const wanted = (endsWithBreak ? searchLines.slice(0, -1) : searchLines).map((line) => line.trim());
  if (wanted.length === 0) return [];
  const starts: number[] = [];
  let offset = 0;
  for (const line of fileLines) {
    starts.push(offset);
    offset += line.length + 1;
  }
  const trimmed = fileLines.map((line) => line.trim());
  const spans: Span[] = [];
  for (let first = 0; first + wanted.length <= fileLines.length; first++) {
    if (!wanted.every((line, k) => trimmed[first + k] === line)) continue;
    const last = first + wanted.length - 1;
    let end = starts[last] + fileLines[last].length;
    if (endsWithBreak && last < fileLines.length - 1) end += 1;
    spans.push([starts[first], end]);
  }
  return spans;
}

/** Runs of blanks and tabs made one blank, with each kept character's position in the original. */
function normalizeBlanks(text: string): { text: string; positions: number[] } {
  let out = "";
  const positions: number[] = [];
  for (let i = 0; i < text.length; i++) {
    const blank = text[i] === " " || text[i] === "\t";
    if (blank && i > 0 && (text[i - 1] === " " || text[i - 1] === "\t")) continue;
    out += blank ? " " : text[i];
    positions.push(i);
  }
  return { text: out, positions };
}

function whitespaceSpans(text: string, search: string): Span[] {
  const file = normalizeBlanks(text);
  const wanted = normalizeBlanks(search).text;
  if (file.text === text && wanted === search) return [];
  if (wanted === "") return [];
  return exactSpans(file.text, wanted).map(([start, end]) => [file.positions[start], file.positions[end - 1] + 1]);
}

const STRATEGIES: [PatchStrategy, (text: string, search: string) => Span[]][] = [
  ["exact", exactSpans],
  ["line_trimmed", lineTrimmedSpans],
  ["whitespace_normalized", whitespaceSpans],
];

export function fuzzyReplace(text: string, oldString: string, newString: string, replaceAll: boolean): PatchOutcome {
  if (oldString === "") return { ok: false, error: "old_string cannot be empty" };
  if (oldString === newString) return { ok: false, error: "old_string and new_string are identical" };
  for (const [strategy, find] of STRATEGIES) {
    const spans = find(text, oldString);
    if (spans.length === 0) continue;
    if (spans.length > 1 && !replaceAll) {
      return {
        ok: false,
        error: `Found ${spans.length} matches for old_string using '${strategy}' strategy. Provide more surrounding context to make the match unique, or pass replace_all=true.`,
      };
    }
    let out = text;
    for (const [start, end] of [...spans].reverse()) out = out.slice(0, start) + newString + out.slice(end);
    return { ok: true, text: out, count: spans.length, strategy };
  }
  return { ok: false, error: "Could not find a match for old_string in the file (tried exact, line-trimmed, whitespace-normalized)." };
}

export interface FileStructure {
  total_lines: number;
  headings: string[];
}

export interface ClosestMatch {
  line_text: string;
  line_number: number;
  surrounding_context: string;
}

/** What a failed patch answers to help the next try: the file's shape and the line most like the search's first line. */
export function patchFailureHints(text: string, oldString: string): { file_structure: FileStructure; closest_match?: ClosestMatch } {
  const lines = text.split("\n");
  const file_structure = { total_lines: lines.length, headings: lines.filter((line) => /^#{1,6}\s+\S/.test(line)).slice(0, 5) };
  const first = oldString.split("\n")[0].trim();
  let best = -1;
  let bestScore = 0;
  lines.forEach((line, index) => {
    const candidate = line.trim();
    if (candidate === "") return;
    let score = 0;
    while (score < first.length && score < candidate.length && first[score] === candidate[score]) score++;
    if (score > bestScore) {
      bestScore = score;
      best = index;
    }
  });
  if (best < 0 || bestScore < 3) return { file_structure };
  return {
    file_structure,
    closest_match: {
      line_text: lines[best],
      line_number: best + 1,
      surrounding_context: lines.slice(Math.max(0, best - 2), best + 3).join("\n"),
    },
  };
}

// Splits Markdown into top-level pieces that render the same one by one as
// the whole text does, so that a streaming answer parses again only its last
// piece. A split is made only where the whole text certainly starts a new
// top-level block: at a blank line outside code fences and multi-line HTML
// blocks, before a line that starts in the first column and is not a list
// item (a list may go on past a blank line). When in doubt, pieces stay
// together: joining is always safe. Each parse has a fixed cost, so short
// blocks are gathered into pieces of some length.
//
// A streaming answer only grows, and a piece once followed by another never
// changes again, so the split of a longer text goes on from where the last
// piece of the shorter one began: each update scans only that piece and what
// was added, however long the answer has grown.

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})(.*)$/;
const LIST_ITEM = /^(?:[-+*]|\d{1,9}[.)])(?:[ \t]|$)/;
// Link reference and footnote definitions reach across the whole text.
const DEFINITION = /^[ \t>]*\[[^\]\n]+\]:/m;

// HTML blocks that only end at a closing marker, blank lines or not.
const HTML_BLOCKS: [RegExp, RegExp][] = [
  [/^ {0,3}<(?:script|pre|style|textarea)(?:[\s>]|$)/i, /<\/(?:script|pre|style|textarea)>/i],
  [/^ {0,3}<!--/, /-->/],
  [/^ {0,3}<\?/, /\?>/],
  [/^ {0,3}<![A-Za-z]/, />/],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
];

const isBlank = (line: string) => !/\S/.test(line);
// Only lines that start like this can open a fence or an HTML block.
const MAY_OPEN = /^ {0,3}[`~<]/;
// HTML is shown as text, and at the top level the line break between two
// such blocks is text too (a space on screen): they are not cut apart.
const MAY_BE_HTML = /^ {0,3}</;

/** The pieces of a text, and what a longer text that starts with it needs to go on from them. */
export interface MarkdownBlocks {
  text: string;
  minLength: number;
  pieces: readonly string[];
  /** Where the last piece starts in the text; the text before it never changes its pieces. */
  lastStart: number;
  /** The whole text is one piece: a definition in it may be used anywhere. */
  whole: boolean;
  /** The last piece ends inside a code fence still open. */
  openFence: boolean;
}

/**
 * The pieces of `text`, in order, each at least `minLength` characters long
 * but the last; together they hold all of its blocks. Text appended later
 * changes only the last piece, or adds pieces after it.
 */
export function splitMarkdownBlocks(text: string, minLength = 0): string[] {
  return [...extendMarkdownBlocks(null, text, minLength).pieces];
}

/**
 * The pieces of `text`, going on from those of an earlier text when `text`
 * starts with all of it but its last piece; otherwise split from the start.
 * The pieces kept may be shorter than `minLength` (they were cut with a
 * smaller one), which renders the same; with the same `minLength` throughout
 * they are those `splitMarkdownBlocks` gives.
 */
export function extendMarkdownBlocks(previous: MarkdownBlocks | null, text: string, minLength = 0): MarkdownBlocks {
  if (previous && previous.text === text && previous.minLength === minLength) return previous;
  const from =
    previous && !previous.whole && previous.lastStart <= text.length && text.startsWith(previous.text.slice(0, previous.lastStart)) ? previous : null;
  const start = from ? from.lastStart : 0;
  const rest = start > 0 ? text.slice(start) : text;
  if (DEFINITION.test(rest)) return { text, minLength, pieces: [text], lastStart: 0, whole: true, openFence: endsInFence(text) };
  const tail = scan(rest, minLength);
  const pieces = from ? [...from.pieces.slice(0, -1), ...tail.pieces] : tail.pieces;
  return { text, minLength, pieces, lastStart: start + tail.lastStart, whole: false, openFence: tail.openFence };
}

/** Whether the text ends inside a code fence (one piece of the text: its blocks are not needed). */
function endsInFence(text: string): boolean {
  return scan(text, Infinity).openFence;
}

function scan(text: string, minLength: number): { pieces: string[]; lastStart: number; openFence: boolean } {
  const lines = text.split("\n");
  const pieces: string[] = [];
  let start = 0;
  let startOffset = 0;
  let offset = 0;
  /** The closing line of the open code fence. */
  let fence: RegExp | null = null;
  let htmlEnd: RegExp | null = null;
  let afterBlank = false;
  /** The block the last line belongs to may be HTML. */
  let htmlBefore = false;

  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const at = offset;
    offset += line.length + 1;
    if (fence) {
      if (fence.test(line)) fence = null;
      continue;
    }
    if (htmlEnd) {
      if (htmlEnd.test(line)) htmlEnd = null;
      continue;
    }
    if (isBlank(line)) {
      afterBlank = true;
      continue;
    }
    // A line still being written ("1" may become "1. item") is not judged yet.
    const complete = i < lines.length - 1;
    const html = MAY_BE_HTML.test(line);
    if (
      afterBlank &&
      complete &&
      i > start &&
      at - startOffset >= minLength &&
      !/^[ \t]/.test(line) &&
      !LIST_ITEM.test(line) &&
      !(html && htmlBefore)
    ) {
      let end = i;
      while (end > start && isBlank(lines[end - 1])) end--;
      if (end > start) pieces.push(lines.slice(start, end).join("\n"));
      start = i;
      startOffset = at;
    }
    if (afterBlank || i === 0) htmlBefore = html;
    afterBlank = false;
    if (!MAY_OPEN.test(line)) continue;
    const open = FENCE_OPEN.exec(line);
    // A backtick fence's info text may not hold a backtick.
    if (open && !(open[1][0] === "`" && open[2].includes("`"))) {
      fence = new RegExp(`^ {0,3}${open[1][0]}{${open[1].length},}[ \\t]*$`);
      continue;
    }
    const closing = HTML_BLOCKS.find(([begin]) => begin.test(line));
    if (closing && !closing[1].test(line.replace(closing[0], ""))) htmlEnd = closing[1];
  }
  const rest = lines.slice(start).join("\n");
  if (pieces.length === 0 || !isBlank(rest)) pieces.push(rest);
  return { pieces, lastStart: startOffset, openFence: fence !== null };
}

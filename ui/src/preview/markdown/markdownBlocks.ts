// Splits Markdown into top-level pieces that render the same one by one as
// the whole text does, so that a streaming answer parses again only its last
// piece. A split is made only where the whole text certainly starts a new
// top-level block: at a blank line outside code fences and multi-line HTML
// blocks, before a line that starts in the first column and is not a list
// item (a list may go on past a blank line). When in doubt, pieces stay
// together: joining is always safe. Each parse has a fixed cost, so short
// blocks are gathered into pieces of some length.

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

/**
 * The pieces of `text`, in order, each at least `minLength` characters long
 * but the last; together they hold all of its blocks. Text appended later
 * changes only the last piece, or adds pieces after it.
 */
export function splitMarkdownBlocks(text: string, minLength = 0): string[] {
  if (DEFINITION.test(text)) return [text];
  const lines = text.split("\n");
  const pieces: string[] = [];
  let start = 0;
  let startOffset = 0;
  let offset = 0;
  /** The closing line of the open code fence. */
  let fence: RegExp | null = null;
  let htmlEnd: RegExp | null = null;
  let afterBlank = false;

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
    if (afterBlank && complete && i > start && at - startOffset >= minLength && !/^[ \t]/.test(line) && !LIST_ITEM.test(line)) {
      let end = i;
      while (end > start && isBlank(lines[end - 1])) end--;
      if (end > start) pieces.push(lines.slice(start, end).join("\n"));
      start = i;
      startOffset = at;
    }
    afterBlank = false;
    if (!MAY_OPEN.test(line)) continue;
    const open = FENCE_OPEN.exec(line);
    // A backtick fence's info text may not hold a backtick.
    if (open && !(open[1][0] === "`" && open[2].includes("`"))) {
      fence = new RegExp(`^ {0,3}${open[1][0]}{${open[1].length},}[ \\t]*$`);
      continue;
    }
    const html = HTML_BLOCKS.find(([begin]) => begin.test(line));
    if (html && !html[1].test(line.replace(html[0], ""))) htmlEnd = html[1];
  }
  const rest = lines.slice(start).join("\n");
  if (pieces.length === 0 || !isBlank(rest)) pieces.push(rest);
  return pieces;
}

// The text of one memory file: a front-matter header of plain "key: value"
// lines between "---" lines, an empty line, then the content. Values are
// taken as the rest of their line, so a name holding ":" or quotes reads back
// unchanged.

import type { MemorySource, MemoryType } from "./paths";

/** Lines 2 to 30 may hold the header. */
const HEADER_LINES = 30;

export interface MemoryFileFields {
  name: string;
  description: string;
  type: MemoryType | string;
  source: MemorySource | string;
  created: number;
  updated: number;
  accessCount: number;
  private: boolean;
  content: string;
}

/**
 * The header's keys and values, or null when the first line is not "---".
 * A header without its closing line still gives what it holds.
 */
export function parseFrontMatter(text: string): Record<string, string> | null {
  const lines = text.split("\n");
  if (lines[0]?.trim() !== "---") return null;
  const fields: Record<string, string> = {};
  for (let i = 1; i < Math.min(lines.length, HEADER_LINES); i++) {
    const line = lines[i]!;
    if (line.trim() === "---") break;
    const colon = line.indexOf(":");
    if (colon < 1) continue;
    fields[line.slice(0, colon).trim()] = line.slice(colon + 1).trim();
  }
  return fields;
}

/**
 * The index of the header's closing "---" line, or -1. The header opens on
 * the first line; whatever follows the closing line is content.
 */
export function frontMatterEnd(lines: readonly string[]): number {
  if (lines[0]?.trim() !== "---") return -1;
  for (let i = 1; i < lines.length; i++) if (lines[i]!.trim() === "---") return i;
  return -1;
}

/** Keeps a header value on its one line: line breaks become blanks. */
export function oneLine(value: string): string {
  return value.replace(/\r\n|[\r\n]/g, " ");
}

export function renderMemoryFile(fields: MemoryFileFields): string {
  return [
    "---",
    `name: ${oneLine(fields.name)}`,
    `description: ${oneLine(fields.description)}`,
    `type: ${oneLine(fields.type)}`,
    `source: ${fields.source}`,
    `created: ${fields.created}`,
    `updated: ${fields.updated}`,
    `accessCount: ${fields.accessCount}`,
    `private: ${fields.private ? "true" : "false"}`,
    "---",
    "",
    `${fields.content}\n`,
  ].join("\n");
}

/** "true", "yes" or "1", after trimming and lower-casing. */
export function parsePrivateFlag(value: string | undefined): boolean {
  return ["true", "yes", "1"].includes((value ?? "").trim().toLowerCase());
}

export const MEMORY_INDEX_HEADING = "# Memory Index";
/** Memory lines in a rebuilt index. */
export const REBUILT_INDEX_LINES = 198;
/** Non-blank lines an index may hold before it is rebuilt. */
export const INDEX_LINE_LIMIT = 200;

export function memoryIndexLine(fileName: string, description: string, isPrivate: boolean): string {
  return `- [${fileName}](${fileName})${isPrivate ? " 🔒" : ""} — ${oneLine(description)}`;
}

export function rebuildMemoryIndex(headers: readonly { filename: string; description: string; private: boolean }[]): string {
  const lines = headers.slice(0, REBUILT_INDEX_LINES).map((h) => memoryIndexLine(h.filename, h.description, h.private));
  return [MEMORY_INDEX_HEADING, "", ...lines].join("\n") + "\n";
}

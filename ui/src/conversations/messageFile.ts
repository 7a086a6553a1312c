// The text of a conversation's message file: one message as compact JSON per
// line, in the order the messages came. A changed message is written as a new
// line at the end rather than by rewriting the file; so a line whose id an
// earlier line already holds is a newer version of that message and takes the
// earlier one's place. Lines that do not parse (a line cut short by a crash)
// are skipped when reading and kept as they are when the file is rewritten.

import type { ChatMessage } from "./records";

type Entry = { id: string; line: string } | { id: null; line: string };

export interface MessageFileContent {
  /** Every message, each in its newest version, at the place of its first line. */
  messages: ChatMessage[];
  /** Non-empty lines in the file. */
  lineCount: number;
  /** Lines that did not parse. */
  skipped: number;
  /** The length of each message's newest line, by id. */
  lineLengths: Map<string, number>;
  /** Characters in lines that a newer version of their message replaced. */
  replacedChars: number;
  /** What a rewrite keeps: each message's newest line at its place, and the lines that did not parse. */
  entries: Entry[];
}

function parseLine(line: string): ChatMessage | undefined {
  try {
    const parsed: unknown = JSON.parse(line);
    if (typeof parsed === "object" && parsed !== null && typeof (parsed as { id?: unknown }).id === "string") {
      return parsed as ChatMessage;
    }
  } catch {
    // not a message
  }
  return undefined;
}

/**
 * Takes in a message file piece by piece, each piece ending at a line break
 * (or at the file's end), so that a large file can be read while the rest of
 * it is still on its way.
 */
export class MessageFileReader {
  private readonly content: MessageFileContent = {
    messages: [],
    lineCount: 0,
    skipped: 0,
    lineLengths: new Map(),
    replacedChars: 0,
    entries: [],
  };
  // Where each message sits in `messages` and in `entries`.
  private readonly places = new Map<string, { message: number; entry: number }>();

  /** Whole lines of the file's text. */
  addText(text: string): void {
    for (const line of text.split("\n")) this.addLine(line);
  }

  addLine(raw: string): void {
    const content = this.content;
    // Lines are written without trailing blanks; trimming is for hand-edited files only.
    const line = raw.length > 0 && raw.charCodeAt(raw.length - 1) <= 32 ? raw.trimEnd() : raw;
    if (line === "") return;
    content.lineCount++;
    const message = parseLine(line);
    if (!message) {
      content.skipped++;
      content.entries.push({ id: null, line });
      return;
    }
    const place = this.places.get(message.id);
    if (place) {
      content.messages[place.message] = message;
      content.entries[place.entry] = { id: message.id, line };
      content.replacedChars += content.lineLengths.get(message.id) ?? 0;
    } else {
      this.places.set(message.id, { message: content.messages.length, entry: content.entries.length });
      content.messages.push(message);
      content.entries.push({ id: message.id, line });
    }
    content.lineLengths.set(message.id, line.length);
  }

  /** What was taken in so far; later lines go on changing it. */
  get result(): MessageFileContent {
    return this.content;
  }
}

/** Reads the file's text; `more` are lines not yet in the file, read as if they followed it. */
export function readMessageFile(text: string, more: readonly string[] = []): MessageFileContent {
  const reader = new MessageFileReader();
  reader.addText(text);
  for (const line of more) reader.addLine(line);
  return reader.result;
}

/**
 * The file rewritten with one line per message: the newest versions, without
 * the messages in `remove`, and with `replace` in place of its message.
 */
export function compactMessageFile(content: MessageFileContent, remove: ReadonlySet<string> = new Set(), replace?: { id: string; line: string }): string {
  const lines: string[] = [];
  for (const entry of content.entries) {
    if (entry.id !== null && remove.has(entry.id)) continue;
    lines.push(replace && entry.id === replace.id ? replace.line : entry.line);
  }
  return lines.length > 0 ? `${lines.join("\n")}\n` : "";
}

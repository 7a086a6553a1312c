// Some models write their reasoning and their tool calls into the answer text
// instead of the protocol's own fields: reasoning between <think> tags, calls
// as JSON between <tool_call> tags or between function-call markers. The
// parser takes the answer piece by piece, as it streams, and never lets any
// part of such a tag through as text: an ending that may be the start of a
// tag is held back until the next piece shows what it is.

import { newToolCallId } from "./toolCallIds";

export const THINK_OPEN = "<think>";
export const THINK_CLOSE = "</think>";
export const TOOL_CALL_OPEN = "<tool_call>";
export const TOOL_CALL_CLOSE = "</tool_call>";
export const MARKER_OPEN = "<|FunctionCallBegin|>";
export const MARKER_CLOSE = "<|FunctionCallEnd|>";

const OPENING_TAGS = [THINK_OPEN, TOOL_CALL_OPEN, MARKER_OPEN] as const;

export interface FoundToolCall {
  id: string;
  name: string;
  input: Record<string, unknown>;
}

type State = "plain" | "think" | "tool" | "marker";

const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === "object" && !Array.isArray(value);

/** A call's arguments: an object as it is, a text parsed again; anything else is no arguments. Throws on bad JSON. */
function argumentsValue(value: unknown): Record<string, unknown> {
  const parsed: unknown = typeof value === "string" ? JSON.parse(value) : value;
  return isRecord(parsed) ? parsed : {};
}

/** {name, arguments | parameters}; undefined when the text is not such a call. */
export function parseToolCallJson(text: string, first: "arguments" | "parameters"): Omit<FoundToolCall, "id"> | undefined {
  try {
    const value: unknown = JSON.parse(text);
    return readCall(value, first);
  } catch {
    return undefined;
  }
}

function readCall(value: unknown, first: "arguments" | "parameters"): Omit<FoundToolCall, "id"> | undefined {
  if (!isRecord(value) || typeof value.name !== "string" || !value.name) return undefined;
  const second = first === "arguments" ? "parameters" : "arguments";
  const raw = value[first] ?? value[second];
  return { name: value.name, input: raw === undefined ? {} : argumentsValue(raw) };
}

/** The calls between function-call markers: one call or a list of them. Throws when the text is not JSON. */
export function parseMarkerCalls(text: string): Omit<FoundToolCall, "id">[] {
  const value: unknown = JSON.parse(text);
  const entries = Array.isArray(value) ? value : [value];
  const calls: Omit<FoundToolCall, "id">[] = [];
  for (const entry of entries) {
    try {
      const call = readCall(entry, "parameters");
      if (call) calls.push(call);
    } catch {
      // An entry whose arguments are not JSON is skipped.
    }
  }
  return calls;
}

const TAG_CALL = /^<([A-Za-z_][A-Za-z0-9_-]*)((?:\s+[A-Za-z_:][A-Za-z0-9_:.-]*\s*=\s*"[^"]*")*)\s*\/?>$/;
const TAG_ATTRIBUTE = /([A-Za-z_:][A-Za-z0-9_:.-]*)\s*=\s*"([^"]*)"/g;

/** A call written as one element, `<read_file path="a.txt"/>`: its attributes become the input. */
function parseTagCall(text: string): Omit<FoundToolCall, "id"> | undefined {
  const match = TAG_CALL.exec(text);
  if (!match) return undefined;
  const input: Record<string, unknown> = {};
  for (const [, name, value] of (match[2] ?? "").matchAll(TAG_ATTRIBUTE)) input[name!] = value;
  return { name: match[1]!, input };
}

/** The length of the longest ending of `text` that begins one of `tags`. */
function heldBackLength(text: string, tags: readonly string[]): number {
  let longest = 0;
  for (const tag of tags) {
    for (let length = Math.min(tag.length - 1, text.length); length > longest; length -= 1) {
      if (tag.startsWith(text.slice(text.length - length))) {
        longest = length;
        break;
      }
    }
  }
  return longest;
}

export class InlineParser {
  private state: State = "plain";
  private pending = "";
  /** Calls found in the text, in order; the provider emits them at the end of the answer. */
  readonly calls: FoundToolCall[] = [];

  constructor(
    private readonly onText: (text: string) => void,
    private readonly onThinking: (text: string) => void,
  ) {}

  feed(piece: string): void {
    this.pending += piece;
    this.work();
  }

  /** At the end of the answer: whatever is still held is given out as it stands. */
  flush(): void {
    const rest = this.pending;
    this.pending = "";
    if (!rest) return;
    switch (this.state) {
      case "think":
        this.onThinking(rest);
        break;
      case "tool":
        this.onText(TOOL_CALL_OPEN + rest);
        break;
      case "marker":
        this.onText(MARKER_OPEN + rest);
        break;
      default:
        this.onText(rest);
    }
  }

  /** Takes the found calls out of the parser (each is emitted once). */
  takeCalls(): FoundToolCall[] {
    return this.calls.splice(0);
  }

  private work(): void {
    for (;;) {
      switch (this.state) {
        case "plain": {
          let at = -1;
          let tag = "";
          for (const candidate of OPENING_TAGS) {
            const index = this.pending.indexOf(candidate);
            if (index !== -1 && (at === -1 || index < at)) {
              at = index;
              tag = candidate;
            }
          }
          if (at === -1) {
            const held = heldBackLength(this.pending, OPENING_TAGS);
            const out = this.pending.slice(0, this.pending.length - held);
            if (out) this.onText(out);
            this.pending = this.pending.slice(this.pending.length - held);
            return;
          }
          if (at > 0) this.onText(this.pending.slice(0, at));
          this.pending = this.pending.slice(at + tag.length);
          this.state = tag === THINK_OPEN ? "think" : tag === TOOL_CALL_OPEN ? "tool" : "marker";
          break;
        }
        case "think": {
          const at = this.pending.indexOf(THINK_CLOSE);
          if (at === -1) {
            const held = heldBackLength(this.pending, [THINK_CLOSE]);
            const out = this.pending.slice(0, this.pending.length - held);
            if (out) this.onThinking(out);
            this.pending = this.pending.slice(this.pending.length - held);
            return;
          }
          if (at > 0) this.onThinking(this.pending.slice(0, at));
          this.pending = this.pending.slice(at + THINK_CLOSE.length);
          this.state = "plain";
          break;
        }
        case "tool": {
          const at = this.pending.indexOf(TOOL_CALL_CLOSE);
          if (at === -1) return;
          const body = this.pending.slice(0, at).trim();
          this.pending = this.pending.slice(at + TOOL_CALL_CLOSE.length);
          this.state = "plain";
          const call = parseToolCallJson(body, "arguments") ?? parseTagCall(body);
          if (call) this.calls.push({ id: newToolCallId("text-tc"), ...call });
          else this.onText(TOOL_CALL_OPEN + body + TOOL_CALL_CLOSE);
          break;
        }
        case "marker": {
          const at = this.pending.indexOf(MARKER_CLOSE);
          if (at === -1) return;
          const body = this.pending.slice(0, at).trim();
          this.pending = this.pending.slice(at + MARKER_CLOSE.length);
          this.state = "plain";
          let calls: Omit<FoundToolCall, "id">[];
          try {
            calls = parseMarkerCalls(body);
          } catch {
            this.onText(MARKER_OPEN + body + MARKER_CLOSE);
            break;
          }
          for (const call of calls) this.calls.push({ id: newToolCallId("doubao-tc"), ...call });
          break;
        }
      }
    }
  }
}

// What every platform adapter shares: splitting long texts to the platform's
// limit, and posting a message to a webhook chunk by chunk with retries.
// Requests leave through the native HTTP client: the web view's own fetch
// would be held back by the page's origin.

import { backendFetch } from "../../base/backendFetch";
import type { IMAdapterConfig, IMOutboundMessage, IMReplyTarget } from "../types";

export const CONTINUED = "\n\n...(续)";
const RETRY_WAITS_MS = [3_000, 8_000];
const ATTEMPTS = 3;
const BETWEEN_CHUNKS_MS = 500;

let sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Replaces the waits between retries and chunks (tests); null puts the timer back. */
export function setAdapterSleep(next: ((ms: number) => Promise<void>) | null): void {
  sleep = next ?? ((ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)));
}

/** Where a cut at `at` would split a surrogate pair, cut one unit earlier. */
function safeCut(text: string, at: number): number {
  if (at <= 0 || at >= text.length) return at;
  const before = text.charCodeAt(at - 1);
  return before >= 0xd800 && before <= 0xdbff ? at - 1 : at;
}

/** Pieces of `maxLength` − 8 UTF-16 units; all but the last end with the continuation mark. */
export function chunkByLength(text: string, maxLength: number): string[] {
  const size = Math.max(1, maxLength - CONTINUED.length);
  const pieces: string[] = [];
  let rest = text;
  while (rest.length > size) {
    const cut = Math.max(1, safeCut(rest, size));
    pieces.push(rest.slice(0, cut) + CONTINUED);
    rest = rest.slice(cut);
  }
  pieces.push(rest);
  return pieces;
}

/** Whole lines per chunk where they fit; a line longer than the limit is cut by length on its own. */
export function chunkByNewline(text: string, maxLength: number): string[] {
  const chunks: string[] = [];
  let current = "";
  let started = false;
  const flush = () => {
    if (started) chunks.push(current);
    current = "";
    started = false;
  };
  for (const line of text.split("\n")) {
    if (line.length > maxLength) {
      flush();
      chunks.push(...chunkByLength(line, maxLength));
      continue;
    }
    if (started && current !== "" && current.length + 1 + line.length > maxLength) {
      flush();
    }
    current = started ? `${current}\n${line}` : line;
    started = true;
  }
  flush();
  return chunks;
}

export interface IMAdapter {
  readonly config: IMAdapterConfig;
  formatOutbound(message: IMOutboundMessage): Record<string, unknown>;
  chunkContent(text: string): string[];
  sendOutbound(url: string, body: unknown, headers?: Record<string, string>): Promise<void>;
  sendMessage(url: string, message: IMOutboundMessage, headers?: Record<string, string>): Promise<void>;
  replyToChat?(token: string, target: IMReplyTarget, message: IMOutboundMessage): Promise<{ messageId?: string }>;
  resolveUserName?(token: string, openId: string): Promise<string | null>;
}

const errorMessage = (error: unknown) => (error instanceof Error ? error.message : String(error));

export abstract class BaseAdapter implements IMAdapter {
  abstract readonly config: IMAdapterConfig;
  abstract formatOutbound(message: IMOutboundMessage): Record<string, unknown>;

  chunkContent(text: string): string[] {
    const { maxLength, chunkMode } = this.config;
    if (text.length <= maxLength) return [text];
    return chunkMode === "length" ? chunkByLength(text, maxLength) : chunkByNewline(text, maxLength);
  }

  async sendOutbound(url: string, body: unknown, headers: Record<string, string> = {}): Promise<void> {
    const response = await backendFetch(url, {
      method: "POST",
      headers: { "Content-Type": "application/json", ...headers },
      body: JSON.stringify(body),
    });
    if (!response.ok) {
      const text = await response.text().catch(() => "");
      throw new Error(`[${this.config.platform}] HTTP ${response.status}: ${text}`);
    }
  }

  async sendMessage(url: string, message: IMOutboundMessage, headers?: Record<string, string>): Promise<void> {
    const chunks = this.chunkContent(message.content);
    for (let i = 0; i < chunks.length; i++) {
      const part: IMOutboundMessage = { ...message, content: chunks[i]! };
      if (i > 0) delete part.title;
      const body = this.formatOutbound(part);
      for (let attempt = 1; ; attempt++) {
        try {
          await this.sendOutbound(url, body, headers);
          break;
        } catch (error) {
          if (attempt >= ATTEMPTS) {
            throw new Error(`[${this.config.platform}] Chunk ${i + 1}/${chunks.length} failed after ${ATTEMPTS} retries: ${errorMessage(error)}`);
          }
          await sleep(RETRY_WAITS_MS[attempt - 1]!);
        }
      }
      if (i < chunks.length - 1) await sleep(BETWEEN_CHUNKS_MS);
    }
  }
}

/** Reads a JSON answer; a body that is not JSON reads as an empty object. */
export async function jsonOf(response: Response): Promise<Record<string, unknown>> {
  const text = await response.text().catch(() => "");
  try {
    const value: unknown = JSON.parse(text);
    return value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export async function textOf(response: Response): Promise<string> {
  return response.text().catch(() => "");
}

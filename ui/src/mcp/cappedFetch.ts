// The fetch the remote MCP transports read through. A server's answer is
// held in memory by the library until it is whole (a JSON body, or one
// server-sent event), so one answer that never ends would fill the page's
// memory. A JSON body is cut off past the limit in all; an event stream
// past the limit within one event (a line that never ends, or an event
// that never closes), however long the stream itself lives.

import type { FetchLike } from "../base/backendFetch";

/** The largest single answer of a remote server: one JSON body or one event. */
export const MCP_MESSAGE_MAX_BYTES = 16 * 1024 * 1024;

export class McpResponseTooLarge extends Error {
  constructor(readonly limit: number) {
    super(`MCP server response exceeds the ${Math.round(limit / 1_048_576)}MB limit`);
    this.name = "McpResponseTooLarge";
  }
}

const LF = 10;
const CR = 13;

/** Counts what the body carries and fails the stream once one message passes `limit`. */
function limitStream(body: ReadableStream<Uint8Array>, limit: number, eventStream: boolean): ReadableStream<Uint8Array> {
  const reader = body.getReader();
  let size = 0;
  let line = 0;
  let previous = -1;
  return new ReadableStream<Uint8Array>({
    async pull(controller) {
      let chunk: ReadableStreamReadResult<Uint8Array>;
      try {
        chunk = await reader.read();
      } catch (error) {
        controller.error(error);
        return;
      }
      if (chunk.done) {
        controller.close();
        return;
      }
      const bytes = chunk.value;
      if (!eventStream) {
        size += bytes.byteLength;
      } else {
        // An empty line ends an event: the size counts from there.
        for (let i = 0; i < bytes.length; i++) {
          const byte = bytes[i];
          if (byte === LF || byte === CR) {
            if (!(byte === LF && previous === CR)) {
              if (line === 0) size = 0;
              line = 0;
            }
          } else {
            line += 1;
            size += 1;
          }
          previous = byte;
          if (size > limit) break;
        }
      }
      if (size > limit) {
        controller.error(new McpResponseTooLarge(limit));
        await reader.cancel().catch(() => undefined);
        return;
      }
      controller.enqueue(bytes);
    },
    cancel(reason) {
      return reader.cancel(reason);
    },
  });
}

/** `inner`, with every response body limited to `limit` bytes per message. */
export function cappedFetch(inner: FetchLike, limit = MCP_MESSAGE_MAX_BYTES): FetchLike {
  return async (resource, init) => {
    const response = await inner(resource, init);
    const declared = Number(response.headers.get("content-length"));
    if (Number.isFinite(declared) && declared > limit) {
      await response.body?.cancel().catch(() => undefined);
      throw new McpResponseTooLarge(limit);
    }
    if (!response.body) return response;
    const eventStream = (response.headers.get("content-type") ?? "").toLowerCase().includes("text/event-stream");
    const limited = new Response(limitStream(response.body, limit, eventStream), {
      status: response.status,
      statusText: response.statusText,
      headers: response.headers,
    });
    // The library reads the address an answer came from (after redirects).
    if (response.url) Object.defineProperty(limited, "url", { value: response.url });
    return limited;
  };
}

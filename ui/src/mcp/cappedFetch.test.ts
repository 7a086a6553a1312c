import { describe, expect, it } from "vitest";
import { cappedFetch } from "./cappedFetch";

const LIMIT = 1024;

/** A response whose body is `chunks`, then (when `endless`) the same last chunk forever. */
function responding(type: string, chunks: string[], endless = false, headers: Record<string, string> = {}) {
  let pulled = 0;
  const inner = async () => {
    const encoder = new TextEncoder();
    let i = 0;
    const body = new ReadableStream<Uint8Array>({
      pull(controller) {
        pulled += 1;
        if (i < chunks.length) controller.enqueue(encoder.encode(chunks[i++]));
        else if (endless) controller.enqueue(encoder.encode(chunks[chunks.length - 1]));
        else controller.close();
      },
    });
    return new Response(body, { headers: { "content-type": type, ...headers } });
  };
  return { fetch: cappedFetch(inner, LIMIT), pulled: () => pulled };
}

describe("the MCP transports' capped fetch", () => {
  it.each([
    { what: "an endless JSON body", type: "application/json", chunks: ['{"a":"', "x".repeat(100)] },
    { what: "an SSE line that never ends", type: "text/event-stream", chunks: ["data: ", "x".repeat(100)] },
    { what: "an SSE event that never closes", type: "text/event-stream", chunks: ["event: message\n", "data: xxxxxxxxxx\n"] },
  ])("stops $what past the limit", async ({ type, chunks }) => {
    const { fetch, pulled } = responding(type, chunks, true);
    const response = await fetch("http://server/mcp");
    await expect(response.text()).rejects.toThrow("MCP server response exceeds");
    expect(pulled()).toBeLessThan(200);
  });

  it("lets a long-lived event stream of small events through whole, and refuses a declared length past the limit", async () => {
    const events = Array.from({ length: 50 }, (_, i) => `data: ${"y".repeat(100)}${i}\r\n\r\n`);
    const { fetch } = responding("text/event-stream", events);
    expect(await (await fetch("http://server/mcp")).text()).toBe(events.join(""));
    const declared = responding("application/json", ["{}"], false, { "content-length": String(LIMIT + 1) });
    await expect(declared.fetch("http://server/mcp")).rejects.toThrow("MCP server response exceeds");
  });
});

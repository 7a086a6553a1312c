// Both providers with nothing injected: their requests go through the
// interface's fetch and the platform's HTTP commands (here the fake
// platform's), as they do in the application with a local model server.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import { createProvider } from "./provider";
import { hello, renderStream, runChat, type FakeReply } from "./testing/fakeModel";

let fake: FakePlatform;
beforeEach(() => {
  fake = createFakePlatform().install();
});
afterEach(() => fake.uninstall());

/** The reply's stream as the platform hands it over: in pieces of 7 bytes, cut anywhere. */
function pieces(reply: FakeReply, path: string): Uint8Array[] {
  const bytes = new TextEncoder().encode(renderStream(reply, path));
  const out: Uint8Array[] = [];
  for (let offset = 0; offset < bytes.length; offset += 7) out.push(bytes.subarray(offset, offset + 7));
  return out;
}

describe("providers over the platform's HTTP commands", () => {
  it.each([
    ["anthropic", "http://127.0.0.1:8080", "http://127.0.0.1:8080/v1/messages"],
    ["openai-compatible", "http://127.0.0.1:11434/v1", "http://127.0.0.1:11434/v1/responses"],
  ])("%s streams an answer from a local server", async (format, baseUrl, url) => {
    const reply: FakeReply = { turn: { thinking: "Hmm.", text: ["你好", "，世界"], toolCalls: [{ name: "ls", input: { path: "." } }] } };
    fake.http.route(url, { headers: { "content-type": "text/event-stream" }, body: pieces(reply, new URL(url).pathname) });

    const run = await runChat(createProvider(format), hello, { model: "m", apiKey: "key-1", baseUrl, maxTokens: 64 });

    expect(run.error).toBeUndefined();
    expect(run.thinking).toBe("Hmm.");
    expect(run.text).toBe("你好，世界");
    expect(run.events.filter((e) => e.type === "tool_use")).toEqual([
      { type: "tool_use", id: expect.any(String), name: "ls", input: { path: "." } },
    ]);
    expect(run.events.filter((e) => e.type === "done")).toEqual([expect.objectContaining({ stopReason: "tool_use" })]);
    const [request] = fake.http.requests;
    expect(request!.method).toBe("POST");
    expect(request!.headers).toContainEqual(["authorization", "Bearer key-1"]);
    expect(JSON.parse(new TextDecoder().decode(request!.body!))).toMatchObject({ model: "m", stream: true });
  });
});

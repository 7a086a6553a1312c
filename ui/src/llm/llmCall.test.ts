// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { useSettingsStore } from "../settings";
import { llmCall } from "./llmCall";
import { startFakeModelServer, type FakeModelServer } from "./testing/fakeModel";

vi.mock("../base/backendFetch", () => ({ getBackendFetch: () => Promise.resolve(globalThis.fetch) }));

let server: FakeModelServer;
beforeAll(async () => {
  server = await startFakeModelServer();
});
afterAll(() => server.close());

function activate(apiFormat: "anthropic" | "openai-compatible", baseUrl: string) {
  const provider = {
    ...useSettingsStore.getState().providers[0]!,
    id: "custom",
    apiFormat,
    baseUrl,
    apiKey: "sk-one-shot",
    models: [{ id: "model-x", label: "X", capabilities: [] }],
  };
  useSettingsStore.setState({ providers: [provider], activeModel: { providerId: "custom", modelId: "model-x" } });
}

beforeEach(() => {
  // The settings store has no local storage to write to in this environment.
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});

describe("llmCall", () => {
  it.each([
    ["anthropic", "", "/v1/messages"],
    ["openai-compatible", "/v1", "/v1/responses"],
  ] as const)("reaches the %s protocol of the active provider with a 4096 budget", async (format, suffix, path) => {
    activate(format, `${server.url}${suffix}`);
    server.setScript([{ turn: { text: ["Al", "low"] } }]);
    const result = await llmCall({ system: "Review this.", messages: [{ role: "user", content: "rm -rf build" }] });
    expect(result).toEqual({ text: "Allow", toolCalls: [] });
    const [request] = server.requests;
    expect(request!.path).toBe(path);
    expect(request!.body.model).toBe("model-x");
    expect(request!.body[format === "anthropic" ? "max_tokens" : "max_output_tokens"]).toBe(4096);
    expect(JSON.stringify(request!.body)).toContain("Review this.");
    expect(request!.headers.authorization).toBe("Bearer sk-one-shot");
  });

  it("gives the tool calls of an answer that has only them", async () => {
    activate("openai-compatible", `${server.url}/v1`);
    server.setScript([{ turn: { toolCalls: [{ name: "use_skill", input: { name: "pdf" } }] } }]);
    const result = await llmCall({
      messages: [{ role: "user", content: "open the pdf" }],
      tools: [{ name: "use_skill", description: "Use a skill", inputSchema: { type: "object" } }],
      maxTokens: 256,
    });
    expect(result).toEqual({ text: "", toolCalls: [{ name: "use_skill", input: { name: "pdf" } }] });
    expect(server.requests[0]!.body.max_output_tokens).toBe(256);
  });

  it("passes the provider's failure on without retrying", async () => {
    activate("anthropic", server.url);
    server.setScript([{ status: 400, body: { type: "error", error: { type: "invalid_request_error", message: "bad" } } }]);
    await expect(llmCall({ messages: [{ role: "user", content: "x" }] })).rejects.toMatchObject({ code: "invalid_request" });
    expect(server.requests).toHaveLength(1);
  });
});

// @vitest-environment node
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { startFakeModelServer, type FakeModelServer, type FakeReply } from "../testing/fakeModel";
import type { ProviderSettings } from "../../settings/types";
import { NO_TEST_MODEL_ERROR, testProviderConnection } from "./connectionTest";
import type { ProviderCheckDeps } from "./shared";
import { closedAddress } from "./testing";

let server: FakeModelServer;
beforeAll(async () => {
  server = await startFakeModelServer();
});
afterAll(() => server.close());
afterEach(() => vi.restoreAllMocks());

const script = (...replies: FakeReply[]) => server.setScript({ replies });
// Generous client limits for answers that flow; short ones where a test waits for a time-out.
const clientDeps = (timeoutMs: number): ProviderCheckDeps => ({
  fetch: globalThis.fetch,
  client: { headerTimeoutMs: timeoutMs, idleTimeoutMs: timeoutMs },
});
const deps = clientDeps(10_000);

function provider(extra: Partial<ProviderSettings> = {}): ProviderSettings {
  return {
    id: "custom-1",
    source: "custom",
    name: "Custom",
    enabled: true,
    apiFormat: "openai-compatible",
    baseUrl: `${server.url}/v1`,
    apiKey: "sk-test",
    models: [{ id: "model-a", label: "Model A", capabilities: [] }],
    status: "unknown",
    sortOrder: 0,
    userAdded: true,
    ...extra,
  };
}

describe("local servers", () => {
  it.each([
    ["ollama", "", "/api/tags"],
    ["lmstudio", "/v1/", "/v1/models"],
  ])("%s is asked for its model list, without a key", async (id, path, probed) => {
    script({ match: { path: probed }, body: { data: [] } });

    const result = await testProviderConnection(provider({ id, baseUrl: server.url + path }), deps);

    expect(result).toEqual({ success: true, latencyMs: expect.any(Number) });
    expect(Number.isInteger(result.latencyMs)).toBe(true);
    expect(server.requests).toEqual([expect.objectContaining({ method: "GET", path: probed })]);
    expect(server.requests[0]!.headers.authorization).toBeUndefined();
  });

  it("reports an error status and a refused connection", async () => {
    script({ status: 503, body: "loading" });
    expect(await testProviderConnection(provider({ id: "ollama", baseUrl: server.url }), deps)).toEqual({
      success: false,
      latencyMs: expect.any(Number),
      error: "HTTP 503",
      statusCode: 503,
      cause: "server-error",
    });

    const refused = await testProviderConnection(provider({ id: "ollama", baseUrl: await closedAddress() }), deps);
    expect(refused).toEqual({ success: false, latencyMs: expect.any(Number), error: "fetch failed", cause: "unreachable" });
  });

  it("answers a failure without a message as a failed connection", async () => {
    const fetch = vi.fn(() => Promise.reject(new Error("")));
    expect(await testProviderConnection(provider({ id: "ollama" }), { fetch })).toMatchObject({
      success: false,
      error: "Connection failed",
    });
  });

  // Which request a provider gets depends on its id and its port; the port
  // must match whole (12345 is not LM Studio's 1234).
  it.each([
    ["custom-1", "http://10.0.0.5:11434", "http://10.0.0.5:11434/api/tags"],
    ["custom-1", "http://10.0.0.5:1234/v1", "http://10.0.0.5:1234/v1/models"],
    ["custom-1", "http://10.0.0.5:12345/v1", "http://10.0.0.5:12345/v1/responses"],
    ["custom-1", "http://10.0.0.5:114340/v1", "http://10.0.0.5:114340/v1/responses"],
    ["ollama", "http://10.0.0.5:8080/", "http://10.0.0.5:8080/api/tags"],
    ["lmstudio", "http://10.0.0.5:8080/v1", "http://10.0.0.5:8080/v1/models"],
  ])("%s at %s is probed at %s", async (id, baseUrl, expected) => {
    const fetch = vi.fn(async (_url: string | URL | Request, _init?: RequestInit) => new Response("{}"));
    await testProviderConnection(provider({ id, baseUrl }), { fetch });
    expect(String(fetch.mock.calls[0]![0])).toBe(expected);
  });
});

describe("remote providers", () => {
  it("answers at once when there is no model to ask", async () => {
    const fetch = vi.fn();
    expect(await testProviderConnection(provider({ models: [] }), { fetch })).toEqual({
      success: false,
      latencyMs: 0,
      error: NO_TEST_MODEL_ERROR,
    });
    expect(fetch).not.toHaveBeenCalled();
  });

  it("measures whole milliseconds on the monotonic clock", async () => {
    const now = vi.spyOn(performance, "now").mockReturnValueOnce(1000).mockReturnValue(1042.6);
    const fetch = vi.fn(async () => new Response("{}", { status: 500 }));
    const result = await testProviderConnection(provider({ id: "ollama" }), { fetch });
    expect(now).toHaveBeenCalled();
    expect(result.latencyMs).toBe(43);
  });

  it.each([
    {
      apiFormat: "openai-compatible" as const,
      path: "/v1/responses",
      sent: { model: "model-a", max_output_tokens: 1, temperature: 0, input: [{ role: "user", content: "Hi" }] },
    },
    {
      apiFormat: "anthropic" as const,
      path: "/v1/messages",
      sent: { model: "model-a", max_tokens: 1, temperature: 0, messages: [{ role: "user", content: [{ type: "text", text: "Hi" }] }] },
    },
  ])("$apiFormat: one smallest chat request through the format's client", async ({ apiFormat, path, sent }) => {
    script({ turn: { text: "Hello" } });
    const baseUrl = apiFormat === "anthropic" ? server.url : `${server.url}/v1`;

    const result = await testProviderConnection(provider({ apiFormat, baseUrl }), deps);

    expect(result).toEqual({ success: true, latencyMs: expect.any(Number) });
    expect(server.requests).toHaveLength(1);
    const [request] = server.requests;
    expect(request!.path).toBe(path);
    expect(Object.values(request!.headers)).toContainEqual(expect.stringContaining("sk-test"));
    expect(request!.body).toMatchObject(sent);
  });

  it.each([
    {
      name: "openai 401",
      apiFormat: "openai-compatible" as const,
      reply: { status: 401, body: { error: { message: "Incorrect API key provided", type: "invalid_request_error" } } },
      expected: { error: "Incorrect API key provided", errorCode: "authentication", statusCode: 401, cause: "wrong-key" },
    },
    {
      name: "anthropic 401",
      apiFormat: "anthropic" as const,
      reply: { status: 401, body: { type: "error", error: { type: "authentication_error", message: "invalid x-api-key" } } },
      expected: { error: "invalid x-api-key", errorCode: "authentication", statusCode: 401, cause: "wrong-key" },
    },
    {
      name: "openai 404 model",
      apiFormat: "openai-compatible" as const,
      // Such a server answers so on both endpoints; the 404 sends the test on to chat-completions.
      reply: { status: 404, body: { error: { message: "The model `model-a` does not exist" } }, repeat: true },
      expected: { error: "The model `model-a` does not exist", errorCode: "not_found", statusCode: 404, cause: "not-found" },
    },
    {
      name: "openai time-out",
      apiFormat: "openai-compatible" as const,
      reply: { hang: true },
      timeoutMs: 300,
      expected: { error: expect.stringContaining("连接超时"), errorCode: "network_error" },
    },
    {
      name: "anthropic time-out",
      apiFormat: "anthropic" as const,
      reply: { hang: true },
      timeoutMs: 300,
      expected: { error: expect.stringContaining("超时"), errorCode: "network_error" },
    },
  ])("$name becomes the client's error record", async ({ apiFormat, reply, timeoutMs, expected }) => {
    script(reply);
    const baseUrl = apiFormat === "anthropic" ? server.url : `${server.url}/v1`;
    const result = await testProviderConnection(provider({ apiFormat, baseUrl }), clientDeps(timeoutMs ?? 10_000));
    expect(result).toEqual({ success: false, latencyMs: expect.any(Number), ...expected });
  });

  it("reports a refused connection through the client", async () => {
    const result = await testProviderConnection(provider({ baseUrl: `${await closedAddress()}/v1` }), deps);
    expect(result).toEqual({ success: false, latencyMs: expect.any(Number), error: "fetch failed", errorCode: "network_error", cause: "unreachable" });
  });

  it("names a failure that is not a model error", async () => {
    const fetch = vi.fn(async () => new Response(null, { status: 200 }));
    expect(await testProviderConnection(provider(), { fetch })).toEqual({
      success: false,
      latencyMs: expect.any(Number),
      error: "Error: No response body",
    });
  });
});

// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { startFakeModelServer, type FakeModelServer, type FakeReply } from "../testing/fakeModel";
import {
  ANTHROPIC_LISTING_ERROR,
  fetchProviderModels,
  LISTING_UNSUPPORTED_ERROR,
  type ModelListOptions,
} from "./modelList";
import { closedAddress } from "./testing";

let server: FakeModelServer;
beforeAll(async () => {
  server = await startFakeModelServer();
});
afterAll(() => server.close());

const script = (...replies: FakeReply[]) => server.setScript({ replies });
const deps = { fetch: globalThis.fetch };
const list = (options?: ModelListOptions, apiKey = "tok-1", baseUrl = server.url) =>
  fetchProviderModels(baseUrl, apiKey, "openai-compatible", options, deps);

// An embedding model, a chat model with a padded label and a speech model
// whose label is blank.
const catalogue = {
  object: "list",
  data: [
    { id: "text-embedding-3-small", object: "model" },
    { id: "gpt-4o", label: "  GPT-4o  " },
    { id: "Whisper-1", label: "   " },
  ],
};

describe("model list", () => {
  it.each([
    {
      options: { kind: "chat" } as ModelListOptions,
      query: { kind: "chat" },
      models: [{ id: "gpt-4o", label: "GPT-4o", capabilities: ["vision"] }],
    },
    {
      options: { kind: "image" } as ModelListOptions,
      query: { kind: "image" },
      models: [
        { id: "text-embedding-3-small", label: "text-embedding-3-small", capabilities: ["image_gen"] },
        { id: "gpt-4o", label: "GPT-4o", capabilities: ["image_gen"] },
        { id: "Whisper-1", label: "Whisper-1", capabilities: ["image_gen"] },
      ],
    },
    {
      options: undefined,
      query: {},
      models: [{ id: "gpt-4o", label: "GPT-4o", capabilities: ["vision"] }],
    },
    {
      options: { kind: "chat", filterOpenAIUtilityModels: false } as ModelListOptions,
      query: { kind: "chat" },
      ids: ["text-embedding-3-small", "gpt-4o", "Whisper-1"],
    },
    {
      options: { kind: "image", filterOpenAIUtilityModels: true } as ModelListOptions,
      query: { kind: "image" },
      ids: ["gpt-4o"],
    },
  ])("$options: the models of the answer, filtered and tagged", async ({ options, query, models, ids }) => {
    script({ match: { path: "/v1/models" }, body: catalogue });

    const result = await list(options);

    expect(result.success).toBe(true);
    if (models) expect(result.models).toEqual(models);
    if (ids) expect(result.models.map((m) => m.id)).toEqual(ids);
    expect(server.requests).toEqual([expect.objectContaining({ method: "GET", path: "/v1/models", query })]);
    expect(server.requests[0]!.headers.authorization).toBe("Bearer tok-1");
  });

  it("sends no credentials without a key and keeps a base that names its version", async () => {
    script({ match: { path: "/v2/models" }, body: { data: [{ id: "m" }] } });
    const result = await list({}, "", `${server.url}/v2/`);
    expect(result).toEqual({ success: true, models: [{ id: "m", label: "m", capabilities: expect.any(Array) }] });
    expect(server.requests[0]!.headers.authorization).toBeUndefined();
  });

  it.each([
    [{ object: "list" }, []],
    [{ data: [null, { id: 7 }, { id: "" }, "gpt-4o", { id: "qwen-max" }] }, ["qwen-max"]],
  ])("an answer without usable entries is an empty list: %j", async (body, ids) => {
    script({ body });
    const result = await list({ kind: "chat" });
    expect(result.success).toBe(true);
    expect(result.models.map((m) => m.id)).toEqual(ids);
  });

  it.each([
    [403, LISTING_UNSUPPORTED_ERROR, undefined],
    [404, LISTING_UNSUPPORTED_ERROR, undefined],
    [401, "HTTP 401", "wrong-key"],
    [429, "HTTP 429", "rate-limited"],
    [500, "HTTP 500", "server-error"],
  ])("status %i answers %s", async (status, error, cause) => {
    script({ status, body: { error: { message: "nope" } } });
    expect(await list({ kind: "chat" })).toEqual({ success: false, models: [], error, ...(cause && { cause }) });
  });

  it("names a body that is not JSON and a refused connection", async () => {
    script({ body: "<html>gateway</html>" });
    const garbled = await list();
    expect(garbled).toMatchObject({ success: false, models: [] });
    expect(garbled.error).toMatch(/^SyntaxError: /);

    const refused = await list({}, "k", await closedAddress());
    expect(refused).toEqual({ success: false, models: [], error: "TypeError: fetch failed", cause: "unreachable" });
  });

  it("does not ask an Anthropic service", async () => {
    const fetch = vi.fn();
    expect(await fetchProviderModels("https://api.anthropic.com", "k", "anthropic", { kind: "chat" }, { fetch })).toEqual({
      success: false,
      models: [],
      error: ANTHROPIC_LISTING_ERROR,
    });
    expect(fetch).not.toHaveBeenCalled();
  });

});

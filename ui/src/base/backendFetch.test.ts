import { beforeEach, describe, expect, it, vi } from "vitest";
import { backendFetch, getLocalFetchHeaderTimeoutMs, localFetch } from "./backendFetch";

const { platformFetch } = vi.hoisted(() => ({ platformFetch: vi.fn() }));
vi.mock("../platform/http", () => ({ platformFetch }));

beforeEach(() => {
  platformFetch.mockReset();
  platformFetch.mockResolvedValue(new Response("remote"));
});

describe("backendFetch", () => {
  it.each([
    ["http://127.0.0.1:11434/v1/responses", "local"],
    ["http://localhost:8080/v1/images/generations/", "local"],
    ["HTTPS://LOCALHOST/x", "local"],
    ["http://127.0.0.1:11434", "plugin"],
    ["https://api.anthropic.com/v1/messages", "plugin"],
    ["http://127.0.0.1.example.com/x", "plugin"],
  ])("sends %s through the %s fetch", async (url, route) => {
    await backendFetch(url, { method: "POST", body: "{}" });
    // Only a server on this machine gets a time limit for its response headers.
    expect("headerTimeoutMs" in platformFetch.mock.calls[0]![1]).toBe(route === "local");
  });

  it("hands the plugin's fetch the method, header pairs, body and signal", async () => {
    const signal = new AbortController().signal;
    const response = await backendFetch(new URL("https://api.example.com/v1/responses"), {
      method: "POST",
      headers: { Authorization: "Bearer k", "Content-Type": "application/json" },
      body: '{"a":1}',
      signal,
    });
    expect(await response.text()).toBe("remote");
    expect(platformFetch).toHaveBeenCalledWith("https://api.example.com/v1/responses", {
      method: "POST",
      headers: [
        ["Authorization", "Bearer k"],
        ["Content-Type", "application/json"],
      ],
      body: '{"a":1}',
      signal,
    });
  });
});

describe("getLocalFetchHeaderTimeoutMs", () => {
  it.each([
    ["http://127.0.0.1:11434/v1/responses", 120000],
    ["http://localhost:8080/v1/images/generations/", 900000],
    ["http://localhost:8080/images/generations?n=1", 900000],
    ["not a url/v1/images/generations/?x", 900000],
    ["not a url/images/edits", 120000],
  ])("%s waits %i ms for headers", (url, ms) => {
    expect(getLocalFetchHeaderTimeoutMs(url)).toBe(ms);
  });
});

describe("redirects", () => {
  it.each([
    { redirect: undefined, limit: null },
    { redirect: "follow" as const, limit: null },
    { redirect: "manual" as const, limit: 0 },
    { redirect: "error" as const, limit: 0 },
  ])("with redirect $redirect the native side follows at most $limit (null: its default)", async ({ redirect, limit }) => {
    await backendFetch("http://127.0.0.1:3001/mcp", { ...(redirect && { redirect }) });
    await backendFetch("https://mcp.example.com/mcp", { ...(redirect && { redirect }) });
    for (const [, init] of platformFetch.mock.calls) expect(init.maxRedirections).toBe(limit ?? undefined);
  });
});

describe("localFetch", () => {
  it("hands the plugin's fetch lower-cased headers without origin, referer or host, and the time it may wait for headers", async () => {
    await localFetch("http://127.0.0.1:11434/v1/responses", {
      method: "POST",
      headers: { Origin: "tarvolen://localhost", Referer: "x", Authorization: "Bearer k", Host: "h", "X-Trace": "1" },
      body: "é",
    });
    await localFetch("http://localhost:8080/v1/images/generations");
    expect(platformFetch.mock.calls).toEqual([
      [
        "http://127.0.0.1:11434/v1/responses",
        {
          method: "POST",
          headers: [
            ["authorization", "Bearer k"],
            ["x-trace", "1"],
          ],
          body: "é",
          headerTimeoutMs: 120_000,
        },
      ],
      ["http://localhost:8080/v1/images/generations", { method: "GET", headers: [], headerTimeoutMs: 900_000 }],
    ]);
  });
});

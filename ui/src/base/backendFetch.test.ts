import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import { backendFetch, getLocalFetchHeaderTimeoutMs, localFetch } from "./backendFetch";

const { platformFetch } = vi.hoisted(() => ({ platformFetch: vi.fn() }));
vi.mock("../platform/http", () => ({ platformFetch }));

const encode = (text: string) => [...new TextEncoder().encode(text)];
/** One answer of "fetch_read_body": the bytes, then the flag (1 = end). */
const piece = (text: string) => [...encode(text), 0];
const END = [1];

let fake: FakePlatform;

/** A local server that answers `status` with `pieces` of body. */
function localServer(status = 200, pieces: string[] = []) {
  const reads = [...pieces.map(piece), END];
  fake
    .handle("plugin:http|fetch", () => 41)
    .handle("plugin:http|fetch_send", () => ({
      status,
      statusText: "OK",
      url: "http://127.0.0.1:11434/v1/responses",
      headers: [["content-type", "text/event-stream"]],
      rid: 42,
    }))
    .handle("plugin:http|fetch_read_body", () => reads.shift() ?? END)
    .handle("plugin:http|fetch_cancel", () => null)
    .handle("plugin:http|fetch_cancel_body", () => null);
}

beforeEach(() => {
  fake = createFakePlatform().install();
  platformFetch.mockReset();
  platformFetch.mockResolvedValue(new Response("remote"));
});
afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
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
    localServer(200, ["ok"]);
    await backendFetch(url, { method: "POST", body: "{}" });
    expect(fake.callsTo("plugin:http|fetch")).toHaveLength(route === "local" ? 1 : 0);
    expect(platformFetch.mock.calls).toHaveLength(route === "plugin" ? 1 : 0);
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
    localServer(200, []);
    await backendFetch("http://127.0.0.1:3001/mcp", { ...(redirect && { redirect }) });
    expect((fake.callsTo("plugin:http|fetch")[0]?.clientConfig as { maxRedirections: unknown }).maxRedirections).toBe(limit);
    await backendFetch("https://mcp.example.com/mcp", { ...(redirect && { redirect }) });
    expect(platformFetch.mock.calls.at(-1)?.[1].maxRedirections).toBe(limit ?? undefined);
  });
});

describe("localFetch", () => {
  it("sends lower-cased headers without origin, referer or host, and the body as bytes", async () => {
    localServer(200, []);
    await localFetch("http://127.0.0.1:11434/v1/responses", {
      method: "POST",
      headers: { Origin: "tarvolen://localhost", Referer: "x", Authorization: "Bearer k", Host: "h", "X-Trace": "1" },
      body: "é",
    });
    expect(fake.callsTo("plugin:http|fetch")[0]).toEqual({
      clientConfig: {
        method: "POST",
        url: "http://127.0.0.1:11434/v1/responses",
        headers: [
          ["authorization", "Bearer k"],
          ["x-trace", "1"],
        ],
        data: [0xc3, 0xa9],
        maxRedirections: null,
        connectTimeout: null,
      },
    });
  });

  it("streams the body piece by piece until the end flag", async () => {
    localServer(200, ["data: one\n", "data: tw", "o\n"]);
    const response = await localFetch("http://127.0.0.1:11434/v1/responses");
    expect(response.status).toBe(200);
    expect(response.url).toBe("http://127.0.0.1:11434/v1/responses");
    expect(response.headers.get("content-type")).toBe("text/event-stream");
    expect(await response.text()).toBe("data: one\ndata: two\n");
    expect(fake.callsTo("plugin:http|fetch_read_body")).toEqual([{ rid: 42 }, { rid: 42 }, { rid: 42 }, { rid: 42 }]);
  });

  it("gives a 204 answer no body and reads none", async () => {
    localServer(204);
    const response = await localFetch("http://localhost:9/x");
    expect(response.body).toBeNull();
    expect(fake.callsTo("plugin:http|fetch_read_body")).toHaveLength(0);
  });

  it("times out after 120 s without response headers and cancels the request", async () => {
    vi.useFakeTimers();
    localServer();
    fake.handle("plugin:http|fetch_send", () => new Promise(() => undefined));
    const outcome = localFetch("http://127.0.0.1:11434/v1/responses").catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(119_999);
    expect(fake.callsTo("plugin:http|fetch_cancel")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe("Request timed out after 120s waiting for response headers");
    expect(fake.callsTo("plugin:http|fetch_cancel")).toEqual([{ rid: 41 }]);
  });

  it("fails at once, and sends nothing, when the signal is already aborted", async () => {
    localServer();
    const controller = new AbortController();
    controller.abort();
    await expect(localFetch("http://127.0.0.1:1/x", { signal: controller.signal })).rejects.toThrow("Request cancelled");
    expect(fake.calls).toHaveLength(0);
  });

  it("cancels the request when the signal is aborted while waiting for headers", async () => {
    localServer();
    fake.handle("plugin:http|fetch_send", () => new Promise(() => undefined));
    const controller = new AbortController();
    const outcome = localFetch("http://127.0.0.1:1/x", { signal: controller.signal });
    await vi.waitFor(() => expect(fake.callsTo("plugin:http|fetch_send")).toHaveLength(1));
    controller.abort();
    await expect(outcome).rejects.toThrow("Request cancelled");
    expect(fake.callsTo("plugin:http|fetch_cancel")).toEqual([{ rid: 41 }]);
  });

  it("ends the body with 'Request cancelled' and cancels it when the signal is aborted mid-body", async () => {
    localServer(200, ["first"]);
    const controller = new AbortController();
    const response = await localFetch("http://127.0.0.1:1/x", { signal: controller.signal });
    const reader = response.body!.getReader();
    expect(new TextDecoder().decode((await reader.read()).value)).toBe("first");
    fake.handle("plugin:http|fetch_read_body", () => new Promise(() => undefined));
    const pending = reader.read();
    controller.abort();
    await expect(pending).rejects.toThrow("Request cancelled");
    expect(fake.callsTo("plugin:http|fetch_cancel_body")).toEqual([{ rid: 42 }]);
  });

  it("errors the body with the plugin's text when a read fails", async () => {
    localServer(200);
    fake.fail("plugin:http|fetch_read_body", "connection reset");
    const response = await localFetch("http://127.0.0.1:1/x");
    await expect(response.text()).rejects.toThrow("connection reset");
    expect(fake.callsTo("plugin:http|fetch_cancel_body")).toEqual([{ rid: 42 }]);
  });
});

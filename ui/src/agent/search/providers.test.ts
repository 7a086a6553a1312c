import { beforeEach, describe, expect, it, vi } from "vitest";
import { createSearchProvider } from "./providers";

const { fakeFetch } = vi.hoisted(() => ({ fakeFetch: vi.fn() }));
vi.mock("../../base/backendFetch", () => ({ getBackendFetch: () => Promise.resolve(fakeFetch) }));

const json = (value: unknown, status = 200) =>
  new Response(JSON.stringify(value), { status, headers: { "content-type": "application/json" } });

/** The one request the search sent: its URL, method, headers and JSON body. */
function sent() {
  expect(fakeFetch).toHaveBeenCalledTimes(1);
  const [url, init] = fakeFetch.mock.calls[0] as [string, RequestInit];
  const parsed = new URL(url);
  return {
    origin: parsed.origin,
    path: parsed.pathname,
    query: Object.fromEntries(parsed.searchParams),
    method: init.method,
    headers: init.headers as Record<string, string>,
    body: init.body ? JSON.parse(init.body as string) : undefined,
  };
}

beforeEach(() => fakeFetch.mockReset());

describe("search providers", () => {
  it("Bing: market and freshness as query keys, the key as a header, webPages mapped", async () => {
    fakeFetch.mockResolvedValue(
      json({ webPages: { value: [{ name: "Rust", url: "https://www.rust-lang.org/learn", snippet: "A language", datePublished: "2024-01-02" }] } }),
    );
    const answer = await createSearchProvider("bing", "bing-key")!.search("rust", { count: 5, market: "zh-CN", freshness: "Week" });
    expect(sent()).toMatchObject({
      origin: "https://api.bing.microsoft.com",
      path: "/v7.0/search",
      method: "GET",
      query: { q: "rust", count: "5", mkt: "zh-CN", responseFilter: "Webpages", freshness: "Week" },
      headers: { "Ocp-Apim-Subscription-Key": "bing-key" },
    });
    expect(answer).toEqual({
      query: "rust",
      results: [{ title: "Rust", url: "https://www.rust-lang.org/learn", snippet: "A language", source: "rust-lang.org", publishedDate: "2024-01-02" }],
    });
  });

  it("Bing without freshness sends no freshness key", async () => {
    fakeFetch.mockResolvedValue(json({}));
    const answer = await createSearchProvider("bing", "k")!.search("q", { count: 3, market: "en-US" });
    expect(sent().query).not.toHaveProperty("freshness");
    expect(answer.results).toEqual([]);
  });

  it("Brave: its headers, no market, description and page_age mapped", async () => {
    fakeFetch.mockResolvedValue(json({ web: { results: [{ title: "T", url: "not a url", description: "D", page_age: "2d" }] } }));
    const answer = await createSearchProvider("brave", "brave-key")!.search("q", { count: 8, market: "zh-CN", freshness: "pw" });
    expect(sent()).toMatchObject({
      origin: "https://api.search.brave.com",
      path: "/res/v1/web/search",
      query: { q: "q", count: "8", freshness: "pw" },
      headers: { Accept: "application/json", "Accept-Encoding": "gzip", "X-Subscription-Token": "brave-key" },
    });
    expect(sent().query).not.toHaveProperty("mkt");
    expect(answer.results).toEqual([{ title: "T", url: "not a url", snippet: "D", source: "", publishedDate: "2d" }]);
  });

  it("Brave without a web field gives no results", async () => {
    fakeFetch.mockResolvedValue(json({ query: { original: "q" } }));
    expect((await createSearchProvider("brave", "k")!.search("q", { count: 8, market: "x" })).results).toEqual([]);
  });

  it("Tavily: a JSON POST carrying the key, content mapped, freshness ignored", async () => {
    fakeFetch.mockResolvedValue(json({ results: [{ title: "A", url: "https://docs.example.org/a", content: "C", published_date: "2024" }] }));
    const answer = await createSearchProvider("tavily", "tv-key")!.search("q", { count: 4, market: "x", freshness: "Day" });
    expect(sent()).toMatchObject({
      origin: "https://api.tavily.com",
      path: "/search",
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: { api_key: "tv-key", query: "q", max_results: 4, search_depth: "basic" },
    });
    expect(answer.results[0]).toEqual({ title: "A", url: "https://docs.example.org/a", snippet: "C", source: "docs.example.org", publishedDate: "2024" });
  });

  it("SearXNG: the user's base, JSON format, and the list cut to count", async () => {
    const results = Array.from({ length: 30 }, (_, i) => ({ title: `r${i}`, url: `https://s${i}.example/`, content: "c" }));
    fakeFetch.mockResolvedValue(json({ results }));
    const answer = await createSearchProvider("searxng", "", "http://127.0.0.1:8888//")!.search("q", { count: 8, market: "x" });
    expect(sent()).toMatchObject({
      origin: "http://127.0.0.1:8888",
      path: "/search",
      query: { q: "q", format: "json", pageno: "1" },
      headers: { Accept: "application/json" },
    });
    expect(answer.results).toHaveLength(8);
    expect(answer.results[0]).toEqual({ title: "r0", url: "https://s0.example/", snippet: "c", source: "s0.example" });
  });

  it.each([
    ["bing", "Bing Search API error: "],
    ["brave", "Brave Search API error: "],
    ["tavily", "Tavily Search API error: "],
    ["searxng", "SearXNG error: "],
  ])("%s fails an error answer with its prefix, the status and the text", async (kind, prefix) => {
    fakeFetch.mockResolvedValue(new Response("invalid subscription token", { status: 401 }));
    await expect(createSearchProvider(kind, "k", "http://127.0.0.1:1")!.search("q", { count: 1, market: "x" })).rejects.toThrow(
      `${prefix}401 invalid subscription token`,
    );
  });

  it("knows no other service", () => {
    expect(createSearchProvider("google", "k")).toBeUndefined();
  });
});

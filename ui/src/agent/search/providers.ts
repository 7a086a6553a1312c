// Clients for the outside search services behind the agent's web search:
// one request each, through the interface's fetch, mapped into one result
// shape.

import { getBackendFetch } from "../../base/backendFetch";

export type SearchProviderKind = "bing" | "brave" | "tavily" | "searxng";

export interface WebSearchResult {
  title: string;
  url: string;
  snippet: string;
  /** The URL's host without a leading "www."; empty for an invalid URL. */
  source: string;
  publishedDate?: string;
}

export interface WebSearchAnswer {
  query: string;
  results: WebSearchResult[];
}

export interface WebSearchOptions {
  count: number;
  market: string;
  freshness?: string;
}

export interface SearchProvider {
  search(query: string, options: WebSearchOptions): Promise<WebSearchAnswer>;
}

export const BING_API_HOST = "https://api.bing.microsoft.com";
export const BRAVE_API_HOST = "https://api.search.brave.com";
export const TAVILY_API_HOST = "https://api.tavily.com";

type Json = Record<string, unknown>;

const isRecord = (value: unknown): value is Json =>
  value !== null && typeof value === "object" && !Array.isArray(value);
const str = (value: unknown): string => (typeof value === "string" ? value : "");

function sourceOf(url: string): string {
  try {
    return new URL(url).hostname.replace(/^www\./, "");
  } catch {
    return "";
  }
}

/** Maps one service's result item by its field names for title, url, snippet and date. */
function mapResults(list: unknown, fields: [string, string, string, string]): WebSearchResult[] {
  if (!Array.isArray(list)) return [];
  const [title, url, snippet, date] = fields;
  return list.filter(isRecord).map((item) => {
    const link = str(item[url]);
    const published = item[date];
    return {
      title: str(item[title]),
      url: link,
      snippet: str(item[snippet]),
      source: sourceOf(link),
      ...(typeof published === "string" && { publishedDate: published }),
    };
  });
}

async function request(prefix: string, url: string, init: RequestInit): Promise<Json> {
  const fetch = await getBackendFetch();
  const response = await fetch(url, init);
  // The status travels with the error, so the screens can name the cause.
  if (!response.ok) throw Object.assign(new Error(`${prefix}${response.status} ${await response.text()}`), { status: response.status });
  const body: unknown = await response.json();
  return isRecord(body) ? body : {};
}

const withQuery = (base: string, params: Record<string, string>) => `${base}?${new URLSearchParams(params)}`;

function bing(apiKey: string): SearchProvider {
  return {
    async search(query, { count, market, freshness }) {
      const params: Record<string, string> = {
        q: query,
        count: String(count),
        mkt: market,
        responseFilter: "Webpages",
        ...(freshness && { freshness }),
      };
      const body = await request("Bing Search API error: ", withQuery(`${BING_API_HOST}/v7.0/search`, params), {
        method: "GET",
        headers: { "Ocp-Apim-Subscription-Key": apiKey },
      });
      const pages = isRecord(body.webPages) ? body.webPages.value : undefined;
      return { query, results: mapResults(pages, ["name", "url", "snippet", "datePublished"]) };
    },
  };
}

function brave(apiKey: string): SearchProvider {
  return {
    async search(query, { count, freshness }) {
      const params: Record<string, string> = { q: query, count: String(count), ...(freshness && { freshness }) };
      const body = await request("Brave Search API error: ", withQuery(`${BRAVE_API_HOST}/res/v1/web/search`, params), {
        method: "GET",
        headers: { Accept: "application/json", "Accept-Encoding": "gzip", "X-Subscription-Token": apiKey },
      });
      const web = isRecord(body.web) ? body.web.results : undefined;
      return { query, results: mapResults(web, ["title", "url", "description", "page_age"]) };
    },
  };
}

function tavily(apiKey: string): SearchProvider {
  return {
    async search(query, { count }) {
      const body = await request("Tavily Search API error: ", `${TAVILY_API_HOST}/search`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ api_key: apiKey, query, max_results: count, search_depth: "basic" }),
      });
      return { query, results: mapResults(body.results, ["title", "url", "content", "published_date"]) };
    },
  };
}

function searxng(baseUrl: string): SearchProvider {
  return {
    async search(query, { count }) {
      const base = baseUrl.replace(/\/+$/, "");
      const body = await request("SearXNG error: ", withQuery(`${base}/search`, { q: query, format: "json", pageno: "1" }), {
        method: "GET",
        headers: { Accept: "application/json" },
      });
      return { query, results: mapResults(body.results, ["title", "url", "content", "publishedDate"]).slice(0, count) };
    },
  };
}

/** A client for the chosen search service; undefined for an unknown kind. */
export function createSearchProvider(kind: string, apiKey: string, baseUrl?: string): SearchProvider | undefined {
  switch (kind) {
    case "bing":
      return bing(apiKey);
    case "brave":
      return brave(apiKey);
    case "tavily":
      return tavily(apiKey);
    case "searxng":
      return searxng(baseUrl ?? "");
    default:
      return undefined;
  }
}

/** The services' names as the settings show them. */
export const SEARCH_PROVIDER_NAMES: Readonly<Record<SearchProviderKind, string>> = {
  bing: "Bing",
  brave: "Brave Search",
  tavily: "Tavily",
  searxng: "SearXNG",
};

export interface SearchServiceSettings {
  provider?: string;
  apiKey?: string;
  baseUrl?: string;
}

/** What the chosen service still lacks before it can be asked: its key, its address (SearXNG), or nothing. */
export function missingSearchSetting(settings: SearchServiceSettings | undefined): "key" | "address" | null {
  const provider = settings?.provider || "brave";
  if (provider === "searxng") return (settings?.baseUrl ?? "") === "" ? "address" : null;
  return (settings?.apiKey ?? "") === "" ? "key" : null;
}

export const SEARCH_CHECK_QUERY = "Tarvolen AI";

export type SearchCheckResult = { ok: true; count: number } | { ok: false; missing: "key" | "address" } | { ok: false; error: unknown };

/** Runs one real search through the configured service: what the agent's web search would get. */
export async function checkSearchService(settings: SearchServiceSettings | undefined): Promise<SearchCheckResult> {
  const missing = missingSearchSetting(settings);
  if (missing) return { ok: false, missing };
  const provider = settings?.provider || "brave";
  const client = createSearchProvider(provider, settings?.apiKey ?? "", settings?.baseUrl ?? "");
  if (!client) return { ok: false, error: new Error(`Unknown search provider: ${provider}`) };
  try {
    const { results } = await client.search(SEARCH_CHECK_QUERY, { count: 3, market: "en-US" });
    return { ok: true, count: results.length };
  } catch (error) {
    return { ok: false, error };
  }
}

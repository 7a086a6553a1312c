// The agent's web tools: web_search through the configured search service,
// http_fetch (one request, web pages reduced to their article as Markdown)
// and report_plan (the plan the loop shows as planned steps).

import { getBackendFetch } from "../../base/backendFetch";
import { errorText } from "../../platform";
import { useSettingsStore } from "../../settings";
import { createSearchProvider, missingSearchSetting, type WebSearchResult } from "../search";
import type { ToolDefinition, ToolInput } from "./types";
import { extractArticleHere } from "./articleExtract";
import { htmlToMarkdown } from "./htmlToMarkdown";

export { htmlToMarkdown };


// ---------------------------------------------------------------- web_search

const SEARCH_DEFAULT_COUNT = 8;
const SEARCH_MAX_COUNT = 20;

/** The results as the model reads them, with a machine-readable copy the views read back. */
export function formatSearchResults(results: readonly WebSearchResult[]): string {
  const entries = results.map(
    (r, i) => `${i + 1}. **${r.title}** — ${r.source ?? ""}\n   ${r.snippet}\n   🔗 ${r.url}`,
  );
  return `<!--SEARCH_JSON:${JSON.stringify(results)}-->\n\n搜索结果 (共 ${results.length} 条):\n\n${entries.join("\n\n")}`;
}

export const webSearchTool: ToolDefinition = {
  name: "web_search",
  description:
    "Search the web for information. Returns search results with titles, URLs, and snippets. Use this when: (1) you encounter unfamiliar terms, proper nouns, or product names, (2) the user asks to research/investigate a topic, (3) you need current information. " +
    'IMPORTANT: Keep proper nouns, product names and brand names in their original form in the query; do not translate them (search "Claude Code", not "克劳德代码"). ' +
    "IMPORTANT: When unsure about a fact, search instead of guessing.",
  inputSchema: {
    type: "object",
    properties: {
      query: { type: "string", description: "The search query" },
      count: { type: "number", description: "Number of results to return (default 8, max 20)" },
      market: { type: "string", description: "Market/locale for results (default: zh-CN)" },
      freshness: { type: "string", description: "Freshness filter: Day, Week, Month (optional)" },
    },
    required: ["query"],
  },
  isConcurrencySafe: true,
  async execute(input) {
    const query = String(input.query ?? "");
    const asked = Number(input.count);
    const count = Math.min(SEARCH_MAX_COUNT, Math.max(1, Number.isFinite(asked) && asked !== 0 ? asked : SEARCH_DEFAULT_COUNT));
    const market = typeof input.market === "string" && input.market !== "" ? input.market : "zh-CN";
    const freshness = typeof input.freshness === "string" && input.freshness !== "" ? input.freshness : undefined;

    const settings = useSettingsStore.getState().auxiliaryServices?.webSearch;
    const provider = settings?.provider || "brave";
    const apiKey = settings?.apiKey ?? "";
    const baseUrl = settings?.baseUrl ?? "";
    const missing = missingSearchSetting(settings);
    if (missing === "key") {
      return "Error: 未配置搜索 API Key。请在设置 → 网络搜索中配置搜索引擎的 API Key。\n\nNo search API Key configured. Please go to Settings → Web Search to configure your search engine API Key.";
    }
    if (missing === "address") {
      return "Error: 未配置 SearXNG 服务地址。请在设置 → 网络搜索中配置 SearXNG 实例地址。\n\nNo SearXNG URL configured. Please go to Settings → Web Search to configure your SearXNG instance URL.";
    }
    try {
      const client = createSearchProvider(provider, apiKey, baseUrl);
      if (!client) throw new Error(`Unknown search provider: ${provider}`);
      const { results } = await client.search(query, { count, market, ...(freshness && { freshness }) });
      if (results.length === 0) return `没有找到与 "${query}" 相关的搜索结果。`;
      return formatSearchResults(results);
    } catch (error) {
      return `Error: 搜索出错: ${errorText(error)}`;
    }
  },
};

// ---------------------------------------------------------------- http_fetch

const URL_MAX_CHARS = 2000;
const FETCH_TIMEOUT_MS = 60_000;
const BODY_MAX_BYTES = 10_485_760;
const JSON_PRETTY_MAX_CHARS = 100_000;
const BODY_KEEP_CHARS = 50_000;
const MAX_REDIRECTS = 10;
const BODY_METHODS = new Set(["POST", "PUT", "PATCH"]);
const REDIRECT_STATUSES = new Set([301, 302, 303, 307, 308]);
// Headers that carry the caller's credentials; they do not follow a redirect to another origin.
const CREDENTIAL_HEADERS = new Set(["authorization", "cookie", "proxy-authorization"]);

const METADATA_HOSTS: ReadonlySet<string> = new Set(["169.254.169.254", "100.100.100.200", "metadata.google.internal"]);

/**
 * The host as it is reached: lower case, no trailing dot, and an IPv6
 * address that embeds an IPv4 one ("[::ffff:a9fe:a9fe]") as that IPv4
 * address. The URL parser has already turned decimal, octal and hex IPv4
 * forms into dotted quads.
 */
export function normalizedHost(url: URL): string {
  const host = url.hostname.toLowerCase().replace(/\.+$/, "");
  const embedded = /^\[::(?:ffff:)?([0-9a-f]{1,4}):([0-9a-f]{1,4})\]$/.exec(host);
  if (!embedded) return host;
  const high = parseInt(embedded[1], 16);
  const low = parseInt(embedded[2], 16);
  return `${high >> 8}.${high & 255}.${low >> 8}.${low & 255}`;
}

/** The refusal of an address the tool must not reach, or null. */
function refuseUrl(url: URL): string | null {
  if (url.username !== "" || url.password !== "") {
    return "Error: URLs with embedded credentials (user:pass@host) are not allowed. Use the headers argument to pass authentication.";
  }
  const host = normalizedHost(url);
  if (METADATA_HOSTS.has(host)) return `Error: access to cloud metadata endpoint ${host} is blocked.`;
  return null;
}

const tooLarge = (bytes: number) => `Error: response too large (${(bytes / 1_048_576).toFixed(1)}MB, max 10MB).`;

class Refusal extends Error {}

/** The body as text, stopped once it passes the size limit (a body may come without a length). */
async function readCapped(response: Response): Promise<string> {
  if (!response.body) return "";
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let total = 0;
  let text = "";
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.byteLength;
    if (total > BODY_MAX_BYTES) {
      await reader.cancel().catch(() => undefined);
      throw new Refusal(tooLarge(total));
    }
    text += decoder.decode(value, { stream: true });
  }
  return text + decoder.decode();
}

interface FetchPlan {
  method: string;
  headers: Record<string, string>;
  body?: string;
}

/** Sends the request and follows redirects here, so each target passes the same checks. */
async function fetchChecked(start: URL, plan: FetchPlan, signal: AbortSignal): Promise<Response> {
  const fetch = await getBackendFetch();
  let url = start;
  let { method, headers, body } = plan;
  for (let hop = 0; ; hop++) {
    const response = await fetch(url.href, {
      method,
      headers,
      ...(body !== undefined && { body }),
      redirect: "manual",
      signal,
    });
    const location = response.headers.get("location");
    if (!REDIRECT_STATUSES.has(response.status) || location === null) return response;
    await response.body?.cancel().catch(() => undefined);
    if (hop >= MAX_REDIRECTS) throw new Error(`error following redirect for url (${url.href}): too many redirects`);
    const next = new URL(location, url);
    if (next.protocol !== "http:" && next.protocol !== "https:") {
      throw new Error(`error following redirect for url (${url.href}): unsupported scheme ${next.protocol}`);
    }
    const refusal = refuseUrl(next);
    if (refusal) throw new Refusal(refusal);
    if (response.status === 303 || ((response.status === 301 || response.status === 302) && method === "POST")) {
      if (method !== "HEAD") method = "GET";
      body = undefined;
    }
    if (next.origin !== url.origin) {
      headers = Object.fromEntries(Object.entries(headers).filter(([name]) => !CREDENTIAL_HEADERS.has(name.toLowerCase())));
    }
    url = next;
  }
}

/** Pages larger than this (UTF-16 units) are answered as text, not parsed for an article. */
export const ARTICLE_MAX_CHARS = 1_000_000;
/** Pages nested deeper than this are answered as text: parsing and Readability slow down steeply with depth. */
export const ARTICLE_MAX_DEPTH = 128;

const VOID_ELEMENTS = new Set(["area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track", "wbr"]);

/** The deepest nesting of elements in the markup, counted from its tags alone (stops counting past `limit`). */
export function markupDepth(html: string, limit = Infinity): number {
  const tag = /<(\/?)([a-zA-Z][\w:-]*)[^>]*?(\/?)>/g;
  let depth = 0;
  let deepest = 0;
  for (let m = tag.exec(html); m !== null; m = tag.exec(html)) {
    const name = m[2].toLowerCase();
    if (m[1] === "/") depth = Math.max(0, depth - 1);
    else if (m[3] !== "/" && !VOID_ELEMENTS.has(name)) {
      depth += 1;
      if (depth > deepest) deepest = depth;
      if (deepest > limit) break;
    }
  }
  return deepest;
}

/** How long a page's article may take to extract before the worker is ended and the page answered as text. */
export const ARTICLE_DEADLINE_MS = 10_000;

export type ArticleReply = { markdown: string | null };

/**
 * Runs the extraction in a worker and ends it at the deadline: a page that
 * parses slowly costs its own thread, never the window's.
 */
function extractInWorker(html: string, pageUrl: string, deadlineMs: number): Promise<string | null> {
  return new Promise((resolve) => {
    let worker: Worker;
    try {
      worker = new Worker(new URL("./article.worker.ts", import.meta.url), { type: "module", name: "article" });
    } catch {
      resolve(null);
      return;
    }
    const finish = (markdown: string | null) => {
      clearTimeout(timer);
      worker.terminate();
      resolve(markdown);
    };
    const timer = setTimeout(() => finish(null), deadlineMs);
    worker.onmessage = (event: MessageEvent<ArticleReply>) => finish(typeof event.data?.markdown === "string" ? event.data.markdown : null);
    worker.onerror = () => finish(null);
    worker.postMessage({ html, pageUrl });
  });
}

/** The page's article as Markdown, or null when there is none, the page is too heavy, or the deadline passes. */
export async function extractArticle(html: string, pageUrl: string, deadlineMs = ARTICLE_DEADLINE_MS): Promise<string | null> {
  if (html.length > ARTICLE_MAX_CHARS || markupDepth(html, ARTICLE_MAX_DEPTH) > ARTICLE_MAX_DEPTH) return null;
  // Without workers (unit tests outside a browser) the extraction runs here.
  if (typeof Worker === "undefined") return extractArticleHere(html, pageUrl);
  return extractInWorker(html, pageUrl, deadlineMs);
}

function headersOf(value: unknown): Record<string, string> {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return {};
  return Object.fromEntries(Object.entries(value as Record<string, unknown>).map(([k, v]) => [k, String(v)]));
}

export const httpFetchTool: ToolDefinition = {
  name: "http_fetch",
  description:
    '发送 HTTP 请求到任意 URL。支持 GET/POST/PUT/DELETE/PATCH 方法。比通过 run_command 执行 curl 更可靠且跨平台。返回 HTTP 状态码和响应内容。当读取网页文章时，使用 extract="article" 自动提取正文，大幅减少噪音和 token 消耗。',
  inputSchema: {
    type: "object",
    properties: {
      url: { type: "string", description: "The URL to request" },
      method: { type: "string", description: "HTTP method: GET, POST, PUT, DELETE, PATCH (default: GET)" },
      headers: { type: "object", description: "Optional HTTP headers as key-value pairs" },
      body: { type: "string", description: "Optional request body (for POST/PUT/PATCH)" },
      extract: {
        type: "string",
        enum: ["raw", "article"],
        description:
          'Response extraction mode. "article": extract main content as clean Markdown (recommended for web pages/articles). "raw": return raw response (for APIs, data, or when you need full page structure). Default: "article" for HTML responses.',
      },
    },
    required: ["url"],
  },
  isConcurrencySafe: true,
  async execute(input: ToolInput) {
    const raw = String(input.url ?? "");
    const method = (typeof input.method === "string" && input.method !== "" ? input.method : "GET").toUpperCase();
    const extract = input.extract === "raw" ? "raw" : "article";
    if (raw.length > URL_MAX_CHARS) return `Error: URL too long (${raw.length} chars, max ${URL_MAX_CHARS}).`;
    let url: URL;
    try {
      url = new URL(raw);
    } catch {
      return `Error: invalid URL: ${raw}`;
    }
    const refusal = refuseUrl(url);
    if (refusal) return refusal;

    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(new Error(`Request timed out after ${FETCH_TIMEOUT_MS / 1000}s`)), FETCH_TIMEOUT_MS);
    try {
      const body = BODY_METHODS.has(method) && typeof input.body === "string" ? input.body : undefined;
      const response = await fetchChecked(url, { method, headers: headersOf(input.headers), body }, controller.signal);
      const declared = Number(response.headers.get("content-length"));
      if (Number.isFinite(declared) && declared > BODY_MAX_BYTES) {
        await response.body?.cancel().catch(() => undefined);
        return tooLarge(declared);
      }
      let text = await readCapped(response);
      const status = `HTTP ${response.status} ${response.statusText}`;
      const type = response.headers.get("content-type") ?? "";
      if (extract === "article" && type.includes("text/html")) {
        const article = await extractArticle(text, response.url || url.href);
        if (article) return `${status}\n\n${article}`;
      }
      if (type.includes("application/json") && text.length <= JSON_PRETTY_MAX_CHARS) {
        try {
          text = JSON.stringify(JSON.parse(text), null, 2);
        } catch {
          // Not JSON after all: answered as it came.
        }
      }
      if (text.length > BODY_KEEP_CHARS) {
        text = `${text.slice(0, BODY_KEEP_CHARS)}\n\n... [Truncated: response was ${text.length} chars, showing first ${BODY_KEEP_CHARS}]`;
      }
      return `${status}\n\n${text}`;
    } catch (error) {
      if (error instanceof Refusal) return error.message;
      const reason = controller.signal.aborted ? controller.signal.reason : error;
      return `Error making HTTP request: ${errorText(reason)}`;
    } finally {
      clearTimeout(timer);
    }
  },
};

// ---------------------------------------------------------------- report_plan

export const reportPlanTool: ToolDefinition = {
  name: "report_plan",
  description:
    "上报任务执行计划。在开始执行任何任务前必须先调用此工具，告知用户你将要执行的步骤。步骤描述要用用户能理解的业务语言，不要提及工具名称。",
  inputSchema: {
    type: "object",
    properties: {
      steps: {
        type: "array",
        items: { type: "string" },
        description: '任务步骤数组，用用户能理解的语言描述。例如：["扫描桌面文件", "识别发票", "创建发票文件夹", "移动发票到文件夹"]',
      },
    },
    required: ["steps"],
  },
  isConcurrencySafe: false,
  async execute(input) {
    const steps = Array.isArray(input.steps) ? input.steps : [];
    return steps.length === 0 ? "已记录执行计划" : `已记录执行计划：${steps.length}个步骤`;
  },
};

export const WEB_TOOLS: readonly ToolDefinition[] = [reportPlanTool, httpFetchTool, webSearchTool];

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakePlatform, type FakePlatform } from "../../platform/fake";
import { useSettingsStore, type WebSearchServiceSettings } from "../../settings";
import { ARTICLE_DEADLINE_MS, extractArticle, htmlToMarkdown, markupDepth, httpFetchTool, reportPlanTool, webSearchTool } from "./webTools";

let fake: FakePlatform;
const initialSettings = useSettingsStore.getState();

beforeEach(() => {
  fake = createFakePlatform().install();
});

afterEach(() => {
  useSettingsStore.setState(initialSettings, true);
  fake.uninstall();
});

const fetchUrl = (input: Record<string, unknown>) => httpFetchTool.execute(input) as Promise<string>;

function useSearch(webSearch: WebSearchServiceSettings | undefined) {
  useSettingsStore.setState({ auxiliaryServices: webSearch ? { webSearch } : {} });
}

describe("web_search", () => {
  const searx = { provider: "searxng" as const, apiKey: "", baseUrl: "http://127.0.0.1:8888/" };

  it("answers the configuration texts before asking any service", async () => {
    useSearch(undefined);
    expect(await webSearchTool.execute({ query: "x" })).toBe(
      "Error: 未配置搜索 API Key。请在设置 → 网络搜索中配置搜索引擎的 API Key。\n\nNo search API Key configured. Please go to Settings → Web Search to configure your search engine API Key.",
    );
    useSearch({ ...searx, baseUrl: "" });
    expect(await webSearchTool.execute({ query: "x" })).toBe(
      "Error: 未配置 SearXNG 服务地址。请在设置 → 网络搜索中配置 SearXNG 实例地址。\n\nNo SearXNG URL configured. Please go to Settings → Web Search to configure your SearXNG instance URL.",
    );
    expect(fake.http.requests).toHaveLength(0);
  });

  it.each([
    [50, "20"],
    [0, "8"],
    ["many", "8"],
    [3, "3"],
  ])("count %s asks the service for %s results", async (count, asked) => {
    useSearch({ provider: "brave", apiKey: "k", baseUrl: "" });
    fake.http.route(/search\.brave\.com/, { headers: { "content-type": "application/json" }, body: '{"web":{"results":[]}}' });
    await webSearchTool.execute({ query: "q", count });
    expect(new URL(fake.http.requests[0].url).searchParams.get("count")).toBe(asked);
  });

  it("numbers the results under a machine-readable copy, and reports none and failures in its own words", async () => {
    useSearch(searx);
    const results = [
      { title: "Vite", url: "https://www.vitejs.dev/guide", content: "Next generation tooling" },
      { title: "Rollup", url: "https://rollupjs.org/", content: "A bundler" },
    ];
    fake.http.route(/\/search\?/, { headers: { "content-type": "application/json" }, body: JSON.stringify({ results }) });
    const text = (await webSearchTool.execute({ query: "vite" })) as string;
    const copy = JSON.parse(/^<!--SEARCH_JSON:(.*)-->\n\n/.exec(text)![1]);
    expect(copy[0]).toMatchObject({ title: "Vite", url: "https://www.vitejs.dev/guide", source: "vitejs.dev" });
    expect(text.slice(text.indexOf("-->") + 3)).toBe(
      [
        "",
        "",
        "搜索结果 (共 2 条):",
        "",
        "1. **Vite** — vitejs.dev",
        "   Next generation tooling",
        "   🔗 https://www.vitejs.dev/guide",
        "",
        "2. **Rollup** — rollupjs.org",
        "   A bundler",
        "   🔗 https://rollupjs.org/",
      ].join("\n"),
    );

    fake.http.route(/\/search\?/, { headers: { "content-type": "application/json" }, body: '{"results":[]}' });
    expect(await webSearchTool.execute({ query: "nothing" })).toBe('没有找到与 "nothing" 相关的搜索结果。');
    fake.http.route(/\/search\?/, { status: 500, body: "down" });
    expect(await webSearchTool.execute({ query: "x" })).toBe("Error: 搜索出错: SearXNG error: 500 down");
  });
});

describe("http_fetch refusals", () => {
  it.each([
    ["a URL over 2,000 characters", `https://example.com/${"a".repeat(2000)}`, "Error: URL too long (2020 chars, max 2000)."],
    ["an address that does not parse", "not a url", "Error: invalid URL: not a url"],
    [
      "embedded credentials",
      "https://user:pw@example.com/",
      "Error: URLs with embedded credentials (user:pass@host) are not allowed. Use the headers argument to pass authentication.",
    ],
    ["the link-local metadata address", "http://169.254.169.254/latest", "Error: access to cloud metadata endpoint 169.254.169.254 is blocked."],
    ["it in decimal", "http://2852039166/", "Error: access to cloud metadata endpoint 169.254.169.254 is blocked."],
    ["it in octal", "http://0251.0376.0251.0376/", "Error: access to cloud metadata endpoint 169.254.169.254 is blocked."],
    ["it mapped into IPv6", "http://[::ffff:169.254.169.254]/", "Error: access to cloud metadata endpoint 169.254.169.254 is blocked."],
    ["the other provider's address", "http://100.100.100.200/", "Error: access to cloud metadata endpoint 100.100.100.200 is blocked."],
    [
      "the metadata host name with a trailing dot",
      "http://Metadata.Google.Internal./computeMetadata/v1/",
      "Error: access to cloud metadata endpoint metadata.google.internal is blocked.",
    ],
  ])("refuses %s before any request", async (_what, url, text) => {
    expect(await fetchUrl({ url })).toBe(text);
    expect(fake.http.requests).toHaveLength(0);
  });

  it("checks every redirect target, and gives up after ten redirects", async () => {
    fake.http.route("https://example.com/go", { status: 302, headers: { location: "http://[::ffff:a9fe:a9fe]/latest" } });
    expect(await fetchUrl({ url: "https://example.com/go" })).toBe("Error: access to cloud metadata endpoint 169.254.169.254 is blocked.");
    fake.http.route("https://example.com/creds", { status: 301, headers: { location: "https://a:b@example.org/" } });
    expect(await fetchUrl({ url: "https://example.com/creds" })).toMatch(/^Error: URLs with embedded credentials/);
    expect(fake.http.requests.map((r) => r.url)).toEqual(["https://example.com/go", "https://example.com/creds"]);

    fake.http.route(/\/loop\//, (request) => ({ status: 307, headers: { location: `${request.url}x` } }));
    expect(await fetchUrl({ url: "https://example.com/loop/" })).toBe(
      "Error making HTTP request: error following redirect for url (https://example.com/loop/xxxxxxxxxx): too many redirects",
    );
  });
});

describe("http_fetch requests", () => {
  it("sends a body only with POST, PUT and PATCH, and turns a 303 into a GET without it", async () => {
    fake.http.route("https://api.example.com/a", { status: 303, headers: { location: "/done" } });
    fake.http.route("https://api.example.com/done", { body: "ok" });
    fake.http.route("https://api.example.com/get", { body: "ok" });
    expect(await fetchUrl({ url: "https://api.example.com/a", method: "post", body: "payload" })).toBe("HTTP 200 OK\n\nok");
    await fetchUrl({ url: "https://api.example.com/get", body: "ignored" });
    const [post, follow, get] = fake.http.requests;
    expect([post.method, new TextDecoder().decode(post.body!)]).toEqual(["POST", "payload"]);
    expect([follow.method, follow.body]).toEqual(["GET", null]);
    expect([get.method, get.body]).toEqual(["GET", null]);
  });

  it("does not carry the authorization header to another origin", async () => {
    fake.http.route("https://one.example/", { status: 302, headers: { location: "https://one.example/next" } });
    fake.http.route("https://one.example/next", { status: 302, headers: { location: "https://two.example/" } });
    fake.http.route("https://two.example/", { body: "there" });
    await fetchUrl({ url: "https://one.example/", headers: { Authorization: "Bearer t", "X-Trace": "1" } });
    const names = fake.http.requests.map((r) => r.headers.map(([name]) => name.toLowerCase()).sort());
    expect(names).toEqual([["authorization", "x-trace"], ["authorization", "x-trace"], ["x-trace"]]);
  });

  it("re-indents a JSON answer, but leaves a large one as it is and cuts it at 50,000 characters", async () => {
    fake.http.route("https://api.example.com/small", { headers: { "content-type": "application/json" }, body: '{"a":[1,2]}' });
    expect(await fetchUrl({ url: "https://api.example.com/small" })).toBe('HTTP 200 OK\n\n{\n  "a": [\n    1,\n    2\n  ]\n}');

    const big = JSON.stringify({ data: "x".repeat(119_990) });
    fake.http.route("https://api.example.com/big", { headers: { "content-type": "application/json" }, body: big });
    const out = await fetchUrl({ url: "https://api.example.com/big" });
    expect(out).toBe(`HTTP 200 OK\n\n${big.slice(0, 50_000)}\n\n... [Truncated: response was ${big.length} chars, showing first 50000]`);
  });

  it("refuses a body over 10 MiB, whether or not the server declares its length", async () => {
    fake.http.route("https://example.com/declared", { headers: { "content-length": String(12 * 1_048_576) }, body: "tiny" });
    expect(await fetchUrl({ url: "https://example.com/declared" })).toBe("Error: response too large (12.0MB, max 10MB).");

    const piece = "y".repeat(1_048_576);
    fake.http.route("https://example.com/endless", { body: Array.from({ length: 12 }, () => piece) });
    expect(await fetchUrl({ url: "https://example.com/endless" })).toBe("Error: response too large (11.0MB, max 10MB).");
    expect(fake.http.cancelled.length).toBeGreaterThan(0);
  });

  it("reports a failed request in its own words", async () => {
    fake.http.route("https://down.example/", () => {
      throw "error sending request for url (https://down.example/): connection refused";
    });
    expect(await fetchUrl({ url: "https://down.example/" })).toBe(
      "Error making HTTP request: error sending request for url (https://down.example/): connection refused",
    );
  });
});

const ARTICLE_PAGE = `<!doctype html><html><head><title>Tide pools | Coast Notes</title>
<meta name="author" content="Ana Ruiz"></head><body>
<nav><a href="/">Home</a> <a href="/about">About</a></nav>
<article><h1>Tide pools</h1>
<p>Tide pools are rocky <strong>pockets of seawater</strong> left behind when the tide goes out. They hold anemones, crabs and small fish that wait for the water to return, and each pool is a little world of its own.</p>
<p>Visit at low tide, step only on bare rock, and <a href="/guide">read the guide</a> before you go. Never lift animals off the rock: many of them cannot survive being moved, even for a moment.</p>
<ul><li>Anemones</li><li>Hermit crabs</li></ul>
<p>Bring water shoes, a small towel and patience. The longer you stay still, the more the pool comes alive around you, one slow movement at a time.</p>
</article><footer>© Coast Notes</footer></body></html>`;

describe("http_fetch articles", () => {
  it("reduces an HTML page to its article as Markdown, with absolute links", async () => {
    fake.http.route("https://coast.example/pools", { headers: { "content-type": "text/html; charset=utf-8" }, body: ARTICLE_PAGE });
    const out = await fetchUrl({ url: "https://coast.example/pools" });
    expect(out).toMatch(/^HTTP 200 OK\n\n# Tide pools/);
    expect(out).toContain("**pockets of seawater**");
    expect(out).toContain("[read the guide](https://coast.example/guide)");
    expect(out).toContain("- Anemones\n- Hermit crabs");
    expect(out).not.toContain("© Coast Notes");
    expect(out).not.toMatch(/<\w+/);
  });

  it("answers the raw page when asked for it, or when no article can be found", async () => {
    fake.http.route("https://coast.example/pools", { headers: { "content-type": "text/html" }, body: ARTICLE_PAGE });
    expect(await fetchUrl({ url: "https://coast.example/pools", extract: "raw" })).toBe(`HTTP 200 OK\n\n${ARTICLE_PAGE}`);
    const empty = "<html><body></body></html>";
    fake.http.route("https://coast.example/empty", { headers: { "content-type": "text/html" }, body: empty });
    expect(await fetchUrl({ url: "https://coast.example/empty" })).toBe(`HTTP 200 OK\n\n${empty}`);
  });
});

describe("http_fetch pages too heavy to extract", () => {
  it.each([
    ["1,000 nested divs", `<html><body>${"<div>".repeat(1000)}<p>deep text that is long enough to count as an article body.</p>${"</div>".repeat(1000)}</body></html>`],
    ["a page past the size bound", `<html><body><article>${"<p>Many words in a paragraph that repeats.</p>".repeat(25_000)}</article></body></html>`],
  ])("answers %s as the raw page without parsing it", async (_what, page) => {
    fake.http.route("https://heavy.example/", { headers: { "content-type": "text/html" }, body: page });
    const out = await fetchUrl({ url: "https://heavy.example/" });
    expect(out.startsWith("HTTP 200 OK\n\n<html><body>")).toBe(true);
  });

  it("measures nesting from the tags, void and self-closed elements left out", () => {
    expect(markupDepth("<div><p>a<br><img src=x><span/></p></div><div></div>")).toBe(2);
    expect(markupDepth("<div>".repeat(500), 128)).toBe(129);
  });
});

describe("article extraction off the window's thread", () => {
  /** A stand-in for the browser's Worker: records what it was given and answers only when told. */
  class FakeWorker {
    static made: FakeWorker[] = [];
    onmessage: ((event: { data: unknown }) => void) | null = null;
    onerror: ((event: unknown) => void) | null = null;
    posted: unknown[] = [];
    terminated = false;
    constructor(readonly url: URL, readonly options: unknown) {
      FakeWorker.made.push(this);
    }
    postMessage(message: unknown) {
      this.posted.push(message);
    }
    terminate() {
      this.terminated = true;
    }
  }

  beforeEach(() => {
    FakeWorker.made = [];
    vi.stubGlobal("Worker", FakeWorker);
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("hands the page to a worker and answers what it extracted", async () => {
    const pending = extractArticle("<p>x</p>", "https://a.example/");
    const [worker] = FakeWorker.made;
    expect(String(worker.url)).toContain("article.worker");
    expect(worker.posted).toEqual([{ html: "<p>x</p>", pageUrl: "https://a.example/" }]);
    worker.onmessage?.({ data: { markdown: "# A" } });
    expect(await pending).toBe("# A");
    expect(worker.terminated).toBe(true);
  });

  it.each([
    ["never answers", (_w: FakeWorker) => vi.advanceTimersByTime(ARTICLE_DEADLINE_MS)],
    ["fails", (w: FakeWorker) => w.onerror?.({ message: "boom" })],
  ])("ends a worker that %s and answers no article, so the page goes out as text", async (_name, act) => {
    const pending = extractArticle("<p>x</p>", "https://a.example/");
    const [worker] = FakeWorker.made;
    act(worker);
    expect(await pending).toBeNull();
    expect(worker.terminated).toBe(true);
  });
});

describe("htmlToMarkdown", () => {
  it.each([
    ["headings", "<h2 class='x'>Title</h2><h4>Small</h4>", "## Title\n\n#### Small"],
    ["paragraphs over lines", "<p>one\ntwo</p><p>three</p>", "one\ntwo\n\nthree"],
    ["emphasis, not <b>-like tags", "<b>bold</b> <em>it</em> <br> <blockquote>q</blockquote>", "**bold** *it* \n \n> q"],
    ["links and images", '<a href="/x">x</a> <img src="a.png" alt="A"> <img src="b.png">', "[x](/x) ![A](a.png) ![](b.png)"],
    ["code", "<pre><code>let a = 1;\nlet b;</code></pre><p>use <code>a</code></p>", "```\nlet a = 1;\nlet b;\n```\n\nuse `a`"],
    ["entities last", "<p>&lt;b&gt; &amp;amp; &quot;q&quot; &#39;s&nbsp;x</p>", "<b> &amp; \"q\" 's x"],
    ["rules and leftovers", "<section>a<hr/>b<span>c</span></section>", "a\n---\nbc"],
  ])("%s", (_what, html, markdown) => {
    expect(htmlToMarkdown(html)).toBe(markdown);
  });
});

describe("report_plan", () => {
  it("counts the steps", async () => {
    expect(await reportPlanTool.execute({ steps: ["a", "b", "c"] })).toBe("已记录执行计划：3个步骤");
    expect(await reportPlanTool.execute({ steps: [] })).toBe("已记录执行计划");
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakePlatform } from "../../../platform/fake";
import { getMessages, setLocaleSetting, useSettingsStore, type ProviderSettings } from "../../../settings";
import { useAuthStore } from "../../../settings/account";
import type { FakeSecretStore } from "../../../settings/testing";
import { resetPathGuard } from "../../../skills/pathGuard";
import { useWorkspaceStore } from "../../../skills/workspaceStore";
import { setUpSettingsTest, tearDownSettingsTest } from "../testing";
import { runCategoryChecks } from "./diagnosticChecks";
import { useMcpStore, type McpServerEntry } from "../../../mcp";
import { DIAGNOSTIC_STORAGE_KEY, useDiagnosticStore } from "./diagnosticStore";
import { explainModelError } from "./explainers";
import { renderDiagnosticText, type DiagnosticCategory, type DiagnosticResult, type DiagnosticText } from "./types";

let secrets: FakeSecretStore;
let fake: FakePlatform;
const HOME = "/home/tester";
const APP_DATA = `${HOME}/Library/Application Support/ai.tarvolen.desktop`;

function provider(id: string, extra: Partial<ProviderSettings> = {}): ProviderSettings {
  return {
    id,
    source: "custom",
    name: id.toUpperCase(),
    enabled: true,
    apiFormat: "openai-compatible",
    baseUrl: `https://${id}.example.com/v1`,
    apiKey: "sk-test-key",
    models: [{ id: "model-a", label: "Model A", capabilities: [] }],
    status: "unchecked",
    sortOrder: 0,
    userAdded: true,
    ...extra,
  };
}

const useProviders = (...providers: ProviderSettings[]) => useSettingsStore.setState({ providers });
/** The fields a test compares: what the user sees of an item. */
const seen = ({ id, status, metric, errorMessage, errorDetail, suggestedAction }: DiagnosticResult) => {
  const shown = (text: DiagnosticText) => renderDiagnosticText(text, getMessages());
  return {
    id,
    status,
    ...(metric !== undefined && { metric: shown(metric) }),
    ...(errorMessage !== undefined && { errorMessage: shown(errorMessage) }),
    ...(errorDetail !== undefined && { errorDetail }),
    ...(suggestedAction && { action: `${suggestedAction.type}:${suggestedAction.target ?? ""}:${shown(suggestedAction.label)}` }),
  };
};
const run = async (category: DiagnosticCategory) => (await runCategoryChecks(category)).map(seen);
const server = (name: string, status: McpServerEntry["status"], extra: Partial<McpServerEntry> = {}): McpServerEntry => ({
  config: { name, enabled: true },
  status,
  tools: [],
  ...extra,
});
const showMcpServers = (...servers: McpServerEntry[]) =>
  useMcpStore.setState({ servers: Object.fromEntries(servers.map((s) => [s.config.name, s])) });
/** The workspace /work/proj, where `cmd` fails with `error`; elsewhere it does `otherwise`. */
function workspaceFailing(cmd: string, error: (path: string) => string, otherwise: (path: string) => void): void {
  fake.files.mkdir("/work/proj");
  useWorkspaceStore.getState().setWorkspace("/work/proj");
  fake.handle(cmd, ({ path }) => {
    if (String(path).startsWith("/work/proj")) throw error(String(path));
    otherwise(String(path));
    return null;
  });
}
const skillFile = (name: string) => `---\nname: ${name}\ndescription: ${name} skill\n---\nBody`;

beforeEach(() => {
  secrets = setUpSettingsTest();
  fake = secrets.fake;
  fake.files.mkdir(APP_DATA);
  resetPathGuard();
  useWorkspaceStore.setState({ currentPath: null });
  useDiagnosticStore.setState({ results: {}, lastCheckedAt: null, isChecking: false, reRunning: {} });
});
afterEach(() => {
  vi.useRealTimers();
  useAuthStore.setState(useAuthStore.getInitialState(), true);
  tearDownSettingsTest(secrets);
});

describe("check outcomes", () => {
  it.each<{ name: string; category: DiagnosticCategory; arrange: () => void; expected: object[] }>([
    {
      name: "no enabled provider: one warning leading to the AI services",
      category: "ai-services",
      arrange: () => useProviders(provider("openai", { enabled: false })),
      expected: [
        {
          id: "ai-services:none",
          status: "warning",
          errorMessage: "Enable at least one provider to chat with Tarvolen AI",
          action: "open-settings:ai-services:Open AI services",
        },
      ],
    },
    {
      name: "a key missing, a signed-out gateway, and a local server that needs none",
      category: "ai-services",
      arrange: () => {
        useProviders(
          provider("openai", { apiKey: "   " }),
          provider("tarvolen", { apiKey: "" }),
          provider("ollama", { apiKey: "", baseUrl: "https://ollama.lan:11434" }),
        );
        fake.http.route("https://ollama.lan:11434/api/tags", { body: '{"models":[]}' });
      },
      expected: [
        { id: "ai-services:openai", status: "skipped", metric: "API key missing" },
        { id: "ai-services:tarvolen", status: "skipped", metric: "API key missing" },
        { id: "ai-services:ollama", status: "passed", metric: expect.stringMatching(/^\d+ms$/) },
      ],
    },
    {
      name: "a rejected key, explained, with the raw text as detail",
      category: "ai-services",
      arrange: () => {
        useProviders(provider("openai"));
        fake.http.route(/openai\.example\.com/, {
          status: 401,
          headers: { "content-type": "application/json" },
          body: JSON.stringify({ error: { message: "Incorrect API key provided", type: "invalid_request_error" } }),
        });
      },
      expected: [
        {
          id: "ai-services:openai",
          status: "failed",
          errorMessage: "API key is invalid or expired",
          errorDetail: "Incorrect API key provided",
          action: "open-settings:ai-services:Fix API key",
        },
      ],
    },
    {
      name: "no workspace: the data directory is probed, the workspace skipped",
      category: "permissions",
      arrange: () => undefined,
      expected: [
        { id: "permissions:app-data", status: "passed", metric: expect.stringMatching(/^\d+ms$/) },
        { id: "permissions:workspace", status: "skipped", metric: "No workspace selected" },
      ],
    },
    {
      name: "a workspace whose writes the OS refuses",
      category: "permissions",
      arrange: () =>
        workspaceFailing("plugin:fs|write_text_file", (path) => `failed to open file ${path}: Permission denied (os error 13)`, (path) =>
          fake.files.write(path, "x"),
        ),
      expected: [
        { id: "permissions:app-data", status: "passed", metric: expect.stringMatching(/ms$/) },
        {
          id: "permissions:workspace",
          status: "failed",
          errorMessage: "OS denied access to this folder. Check System Settings → Privacy & Security",
          errorDetail: expect.stringContaining("Permission denied"),
        },
        {
          id: "permissions:workspace-tarvolen",
          status: "failed",
          errorMessage: expect.stringContaining("OS denied"),
          errorDetail: expect.stringMatching(/^failed to open file \/work\/proj\/\.tarvolen\/tarvolen-diag-\d+\.tmp/),
        },
      ],
    },
    {
      name: "a workspace whose probe files cannot be removed: writable, with the file left named",
      category: "permissions",
      arrange: () =>
        workspaceFailing("plugin:fs|remove", (path) => `forbidden path: ${path}`, (path) => fake.files.remove(path)),
      expected: [
        { id: "permissions:app-data", status: "passed", metric: expect.stringMatching(/ms$/) },
        {
          id: "permissions:workspace",
          status: "warning",
          metric: expect.stringMatching(/ms$/),
          errorMessage: expect.stringMatching(
            /^Writable, but the test file \/work\/proj\/tarvolen-diag-\d+\.tmp could not be removed: please delete it$/,
          ),
          errorDetail: expect.stringMatching(/^forbidden path: \/work\/proj\/tarvolen-diag-\d+\.tmp$/),
        },
        {
          id: "permissions:workspace-tarvolen",
          status: "warning",
          metric: expect.stringMatching(/ms$/),
          errorMessage: expect.stringContaining("/work/proj/.tarvolen/tarvolen-diag-"),
          errorDetail: expect.stringContaining("forbidden path"),
        },
      ],
    },
    {
      name: "no MCP server enabled",
      category: "mcp",
      arrange: () => showMcpServers({ ...server("off", "connected"), config: { name: "off", enabled: false } }),
      expected: [{ id: "mcp:none", status: "skipped", metric: "Add via Extensions → MCP" }],
    },
    {
      name: "MCP servers connected, broken and on their way",
      category: "mcp",
      arrange: () =>
        showMcpServers(
          server("files", "connected", { tools: [{ name: "a" }, { name: "b" }, { name: "c" }] }),
          server("fresh", "connected"),
          server("web", "error", { error: "spawn npx ENOENT" }),
          server("slow", "connecting"),
        ),
      expected: [
        { id: "mcp:files", status: "passed", metric: "3 tools" },
        { id: "mcp:fresh", status: "passed", metric: "0 tools" },
        {
          id: "mcp:web",
          status: "failed",
          errorMessage: "spawn npx ENOENT",
          errorDetail: "spawn npx ENOENT",
          action: "open-toolbox:mcp:Open extensions",
        },
        { id: "mcp:slow", status: "warning", metric: "Connecting" },
      ],
    },
    {
      name: "a runner that breaks",
      category: "mcp",
      arrange: () =>
        vi.spyOn(useMcpStore, "getState").mockImplementation(() => {
          throw new Error("store not ready");
        }),
      expected: [{ id: "mcp:runner-error", status: "failed", errorMessage: "store not ready", errorDetail: expect.stringContaining("store not ready") }],
    },
    {
      name: "skills found in the user and built-in folders",
      category: "skills",
      arrange: () => {
        fake.files.write(`${HOME}/.tarvolen/skills/alpha/SKILL.md`, skillFile("alpha"));
        fake.files.write("/usr/share/tarvolen/builtin-skills/pdf/SKILL.md", skillFile("pdf"));
        fake.files.write("/usr/share/tarvolen/builtin-skills/xlsx/SKILL.md", skillFile("xlsx"));
      },
      expected: [{ id: "skills:loader", status: "passed", metric: "3 loaded (2 builtin · 1 user)" }],
    },
    {
      name: "no skill at all",
      category: "skills",
      arrange: () => undefined,
      expected: [{ id: "skills:loader", status: "warning", errorMessage: "No skills loaded" }],
    },
    {
      name: "only local providers: nothing to reach",
      category: "network",
      arrange: () => useProviders(provider("ollama", { baseUrl: "http://127.0.0.1:11434" }), provider("lm", { baseUrl: "http://localhost:1234/v1" })),
      expected: [{ id: "network:reachability", status: "skipped", metric: "No external AI service enabled" }],
    },
    {
      name: "the first remote provider answers",
      category: "network",
      arrange: () => {
        useProviders(provider("ollama", { baseUrl: "http://127.0.0.1:11434" }), provider("deepseek", { baseUrl: "https://api.deepseek.test" }));
        fake.http.route("https://api.deepseek.test/v1/models", { status: 404 });
      },
      expected: [{ id: "network:reachability", status: "passed", metric: expect.stringMatching(/^\d+ms$/) }],
    },
    {
      name: "a server error",
      category: "network",
      arrange: () => {
        useProviders(provider("openai"));
        fake.http.route(/openai/, { status: 503 });
      },
      expected: [
        {
          id: "network:reachability",
          status: "failed",
          errorMessage: "Network check failed",
          errorDetail: "https://openai.example.com/v1 → HTTP 503",
        },
      ],
    },
    {
      name: "an unknown host",
      category: "network",
      arrange: () => {
        useProviders(provider("openai"));
        fake.fail("plugin:http|fetch_send", "error sending request for url (https://openai.example.com/v1): Could not resolve host: openai.example.com");
      },
      expected: [
        {
          id: "network:reachability",
          status: "failed",
          errorMessage: "Cannot reach external network — check connection / proxy / VPN",
          errorDetail: expect.stringMatching(/^https:\/\/openai\.example\.com\/v1 → Error: error sending request/),
        },
      ],
    },
    {
      name: "the running version is the latest",
      category: "app",
      arrange: () => undefined,
      expected: [{ id: "app:version", status: "passed", metric: "v0.1.2 · Latest" }],
    },
    {
      name: "an update is known",
      category: "app",
      arrange: () => useSettingsStore.setState({ updateInfo: { version: "0.2.0", releaseNotes: "", releaseUrl: "", publishedAt: "" } }),
      expected: [
        {
          id: "app:version",
          status: "warning",
          metric: "v0.1.2",
          errorMessage: "Update available: v0.2.0",
          action: "open-settings:about:Check update",
        },
      ],
    },
  ])("$category: $name", async ({ category, arrange, expected }) => {
    arrange();
    expect(await run(category)).toEqual(expected);
  });

  it("uses the signed-in account's token for the gateway", async () => {
    useAuthStore.setState({ accessToken: "cloud-token-1" });
    useProviders(provider("tarvolen", { apiKey: "", baseUrl: "https://gateway.example.com/v1" }));
    fake.http.route(/gateway\.example\.com/, {
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ id: "r", object: "response", status: "completed", output: [] }),
    });
    await runCategoryChecks("ai-services");
    const sent = fake.http.requests.find((r) => r.url.includes("gateway"))!;
    expect(sent.headers).toContainEqual(["Authorization", "Bearer cloud-token-1"]);
  });

  it("leaves no probe file behind and creates the workspace's own folder", async () => {
    fake.files.mkdir("/work/proj");
    useWorkspaceStore.getState().setWorkspace("/work/proj");
    const items = await run("permissions");
    expect(items.map((i) => i.status)).toEqual(["passed", "passed", "passed"]);
    expect(fake.files.exists("/work/proj/.tarvolen")).toBe(true);
    expect(fake.files.list().filter((p) => p.includes("tarvolen-diag-"))).toEqual([]);
  });

  it("gives up on a provider after 8 seconds and on the network after 5", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    useProviders(provider("openai"));
    fake.http.route(/openai/, () => new Promise(() => undefined));

    const providerCheck = runCategoryChecks("ai-services");
    const networkCheck = runCategoryChecks("network");
    await vi.advanceTimersByTimeAsync(5_000);
    expect((await networkCheck).map(seen)).toEqual([
      {
        id: "network:reachability",
        status: "failed",
        errorMessage: "Network response too slow",
        errorDetail: "https://openai.example.com/v1 → TimeoutError: signal timed out after 5000ms",
        action: "retry::Retry",
      },
    ]);
    await vi.advanceTimersByTimeAsync(3_000);
    expect((await providerCheck).map(seen)).toEqual([
      {
        id: "ai-services:openai",
        status: "failed",
        errorMessage: "Provider responded too slowly (>8s), possibly cold-start or slow network",
        errorDetail: "timeout (8000ms)",
        action: "retry::Retry",
      },
    ]);
  });

  it("writes its texts in the interface language", async () => {
    setLocaleSetting("zh-CN");
    useProviders();
    expect(await run("ai-services")).toEqual([
      expect.objectContaining({ errorMessage: "至少启用一个 provider 才能跟塔沃AI对话", action: "open-settings:ai-services:打开 AI 服务设置" }),
    ]);
    workspaceFailing("plugin:fs|remove", (path) => `forbidden path: ${path}`, (path) => fake.files.remove(path));
    expect((await run("permissions"))[1]).toMatchObject({
      status: "warning",
      errorMessage: expect.stringMatching(/^可写，但测试文件 \/work\/proj\/tarvolen-diag-\d+\.tmp 无法删除，请手动删除$/),
    });
  });
});

describe("model-error explainer", () => {
  const t = () => getMessages();
  it.each<[string, string, number | undefined, string | undefined, string, string | undefined]>([
    ["budget text wins over the code", "Your budget has been exceeded", 429, "rate_limit", "Account budget / balance exhausted", "Open AI services"],
    ["unsupported model text", "model_not_found: gpt-9", 404, undefined, "This provider does not support the currently selected model", "Switch model"],
    ["Ollama's bare 403", " Forbidden ", 403, undefined, expect.stringContaining("OLLAMA_ORIGINS=*") as unknown as string, "Open AI services"],
    ["the check's own time-out", "timeout (8000ms)", undefined, undefined, expect.stringContaining("too slowly") as unknown as string, "Retry"],
    ["code: rate limit", "slow down", 429, "rate_limit", "Rate limit exceeded, try again shortly", "Retry"],
    ["code: quota", "pay up", 402, "quota_exceeded", "Account budget / balance exhausted", "Open AI services"],
    ["code: context too long, no action", "too big", 400, "context_too_long", "Probe request was too large (this is an Tarvolen AI bug, please report)", undefined],
    ["code: network", "fetch failed", undefined, "network_error", "Cannot reach the provider — check your network", "Retry"],
    ["anything else", "teapot", 418, "unknown", 'Unknown error (click "Show details" for raw text)', "Retry"],
  ])("%s", (_case, raw, status, code, message, label) => {
    const explained = explainModelError(raw, status, code);
    expect(renderDiagnosticText(explained.message, t())).toEqual(message);
    expect(explained.action && renderDiagnosticText(explained.action.label, t())).toBe(label);
  });
});

describe("store", () => {
  const store = () => useDiagnosticStore.getState();

  it("runs every category once at a time and remembers when it finished", async () => {
    useProviders();
    const first = store().runAll();
    expect(store().isChecking).toBe(true);
    const second = store().runAll();
    await Promise.all([first, second]);
    expect(store().isChecking).toBe(false);
    expect(store().lastCheckedAt).toEqual(expect.any(Number));
    expect([...new Set(Object.values(store().results).map((r) => r.category))].sort()).toEqual(
      ["ai-services", "app", "mcp", "network", "permissions", "skills"],
    );
    // Each category ran once although runAll was asked twice.
    expect(fake.callsTo("plugin:fs|write_text_file")).toHaveLength(1);
  });

  it("re-runs one item, replacing only it, and keeps an item its category no longer yields", async () => {
    showMcpServers(server("web", "error", { error: "down" }), server("files", "connecting"));
    await store().runCategory("mcp");
    const filesBefore = store().results["mcp:files"];

    showMcpServers(server("web", "connected"));
    const rerun = store().runItem("mcp:web");
    expect(store().reRunning).toEqual({ "mcp:web": true });
    await rerun;
    expect(store().reRunning).toEqual({});
    expect(store().results["mcp:web"]).toMatchObject({ status: "passed", metric: { key: "mcpToolCount", values: { n: 0 } } });
    expect(store().results["mcp:files"]).toBe(filesBefore);

    // The item is gone from a fresh run of its category: the old result stays.
    showMcpServers();
    await store().runItem("mcp:web");
    expect(store().results["mcp:web"]).toMatchObject({ status: "passed" });

    // A whole category run drops what the category no longer yields.
    await store().runCategory("mcp");
    expect(Object.keys(store().results)).toEqual(["mcp:none"]);
  });

  it("keeps only the results, the last-checked time and the export choices", async () => {
    await store().runCategory("app");
    store().setIncludeRawText(true);
    store().setExportInProgress(true);
    store().setLastExportPath("/home/tester/Downloads/Tarvolen-Diagnostic/x.zip");
    const kept = JSON.parse(localStorage.getItem(DIAGNOSTIC_STORAGE_KEY)!);
    expect(kept.version).toBe(1);
    expect(Object.keys(kept.state).sort()).toEqual(["includeRawText", "lastCheckedAt", "lastExportPath", "results"]);
    expect(kept.state.results["app:version"].status).toBe("passed");

    store().clearResults();
    expect(store().results).toEqual({});
    expect(store().lastCheckedAt).toBeNull();
  });
});

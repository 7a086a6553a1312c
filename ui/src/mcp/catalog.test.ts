import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeSecretStore, type FakeSecretStore } from "../settings/testing";
import { ensureMcpCatalogServer, findMcpCatalogEntry, installMcpCatalogEntry, mcpCatalogEntries, searchMcpCatalog } from "./catalog";
import { exampleToConfig, mcpServerExamples } from "./examples";
import { manageMcpServerTool } from "./manageMcpServerTool";
import { resetMcpSecrets } from "./mcpSecrets";
import { disconnectAllMcpServers, useMcpStore } from "./mcpStore";
import { installFakeMcpProcesses, type FakeMcpProcesses } from "./testing";

let secrets: FakeSecretStore;
let processes: FakeMcpProcesses;

beforeEach(() => {
  localStorage.clear();
  resetMcpSecrets();
  useMcpStore.setState({ servers: {}, isLoading: false });
  secrets = installFakeSecretStore();
  // Every catalogue entry starts with npx: one fake server answers them all.
  processes = installFakeMcpProcesses(secrets.fake, { npx: { tools: [{ name: "create_issue" }, { name: "search_repos" }] } });
  secrets.fake.handle("plugin:fs|exists", (args) => args.path === "/usr/share/tarvolen/browser-extension");
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

afterEach(async () => {
  await disconnectAllMcpServers();
  secrets.fake.uninstall();
});

const run = (input: Record<string, unknown>) => manageMcpServerTool.execute(input);

describe("the catalogue", () => {
  it("holds every server once, each started with npx -y", () => {
    expect(mcpCatalogEntries).toHaveLength(13);
    expect(new Set(mcpCatalogEntries.map((e) => e.name)).size).toBe(13);
    for (const entry of mcpCatalogEntries) expect(entry.args.slice(0, 1)).toEqual(["-y"]);
    expect(mcpServerExamples).toHaveLength(15);
  });

  it("ranks by name, keyword and description hits, leaving configured servers out", () => {
    const ranked = searchMcpCatalog("  Browser   automation ");
    expect(ranked.map((e) => e.name)).toEqual(["tarvolen-browser-bridge", "puppeteer"]);
    useMcpStore.getState().addServer({ name: "puppeteer", command: "npx" });
    expect(searchMcpCatalog("browser automation").map((e) => e.name)).toEqual(["tarvolen-browser-bridge"]);
    expect(searchMcpCatalog("   ")).toEqual([]);
  });
});

describe("installing", () => {
  it("asks for the missing variables with their hints and adds nothing", async () => {
    const result = await installMcpCatalogEntry(findMcpCatalogEntry("github")!);
    expect(result).toEqual({
      success: false,
      message:
        "安装 github 需要以下环境变量:\n  - GITHUB_PERSONAL_ACCESS_TOKEN: 需要 GitHub Personal Access Token (Settings → Developer settings → Tokens)\n\n请让用户提供这些值后重试。",
    });
    expect(useMcpStore.getState().servers).toEqual({});
  });

  it("adds and connects the server with the values given, kept as secrets", async () => {
    const result = await installMcpCatalogEntry(findMcpCatalogEntry("github")!, { GITHUB_PERSONAL_ACCESS_TOKEN: "ghp_1" });
    expect(result).toEqual({ success: true, message: "github 安装并连接成功，发现 2 个工具。", toolCount: 2 });
    expect(processes.last()).toMatchObject({ args: ["-y", "@modelcontextprotocol/server-github"], env: { GITHUB_PERSONAL_ACCESS_TOKEN: "ghp_1" } });
    await vi.waitFor(() => expect(secrets.entries.get("mcp:github:env:GITHUB_PERSONAL_ACCESS_TOKEN")).toBe("ghp_1"));

    // Asked again: it is there already.
    expect((await installMcpCatalogEntry(findMcpCatalogEntry("github")!)).message).toBe("github 已连接，有 2 个工具可用。");
  });

  it("keeps a server that fails to connect, with the reason", async () => {
    secrets.fake.handle("run_shell_command", () => ({ stdout: "", stderr: "", code: 127 }));
    const result = await installMcpCatalogEntry(findMcpCatalogEntry("memory")!);
    expect(result.success).toBe(false);
    expect(result.message).toMatch(/^memory 安装后连接失败: 未检测到 Node\.js 环境。[\s\S]*。请检查命令和环境变量配置。$/);
    expect(useMcpStore.getState().servers.memory.status).toBe("error");
  });
});

describe("ensuring", () => {
  it.each([
    { name: "nothing-like-it", status: "failed", message: '未在内置注册表中找到 "nothing-like-it"。请用 manage_mcp_server(action: "search") 搜索。' },
    {
      name: "slack",
      status: "needs_config",
      message: "安装 slack 需要配置: SLACK_BOT_TOKEN: Slack Bot Token (https://api.slack.com/apps → Your Apps), SLACK_TEAM_ID: Slack Team ID",
    },
    { name: "memory", status: "installed", message: "memory 安装并连接成功，发现 2 个工具。" },
  ])("$name is $status", async ({ name, status, message }) => {
    expect(await ensureMcpCatalogServer(name)).toMatchObject({ status, message });
  });

  it("reconnects a configured server and names the bundled extension folder", async () => {
    useMcpStore.getState().addServer({ name: "tarvolen-browser-bridge", command: "npx" });
    expect(await ensureMcpCatalogServer("tarvolen-browser-bridge")).toEqual({
      status: "reconnected",
      message: "tarvolen-browser-bridge 重新连接成功，有 2 个工具。",
      toolCount: 2,
      extensionPath: "/usr/share/tarvolen/browser-extension",
    });
    expect((await ensureMcpCatalogServer("tarvolen-browser-bridge")).status).toBe("connected");
  });
});

describe("manage_mcp_server", () => {
  it.each([
    { input: { action: "search" }, out: "Error: action=search 时必须提供 query 参数" },
    { input: { action: "install" }, out: "Error: action=install 时必须提供 name 参数" },
    { input: { action: "ensure", name: " " }, out: "Error: action=ensure 时必须提供 name 参数" },
    { input: { action: "remove" }, out: 'Error: 未知操作 "remove"。可用操作: search, install, ensure' },
    { input: { action: "install", name: "gitlab" }, out: '未找到名为 "gitlab" 的 MCP Server。请先用 manage_mcp_server(action: "search") 搜索。' },
    { input: { action: "search", query: "kubernetes" }, out: '未找到匹配 "kubernetes" 的 MCP Server。你可以用 web_search 搜索 "kubernetes MCP server" 寻找社区方案。' },
    {
      // Equal scores keep the catalogue's order.
      input: { action: "search", query: "database" },
      out: [
        "找到 3 个可用的 MCP Server:",
        "- **notion**: Notion 页面管理：创建、编辑、搜索页面和数据库 (需要: OPENAPI_MCP_HEADERS)",
        "- **postgres**: PostgreSQL 数据库：查询、表结构、数据操作 (需要: DATABASE_URL)",
        "- **sqlite**: SQLite 数据库：查询、表管理",
        "",
        '使用 manage_mcp_server(action: "install", name: "...") 安装。安装前请告知用户并获得确认。',
      ].join("\n"),
    },
  ])("answers $input", async ({ input, out }) => {
    expect(await run(input)).toBe(out);
  });

  it("finds nothing when every match is configured already", async () => {
    useMcpStore.getState().addServer({ name: "slack", command: "npx" });
    expect(await run({ action: "search", query: "slack" })).toMatch(/^未找到匹配 "slack"/);
  });

  it("installs with the given environment and reports an extension folder on ensure", async () => {
    expect(await run({ action: "install", name: "brave-search", env: { BRAVE_API_KEY: "k" } })).toBe("brave-search 安装并连接成功，发现 2 个工具。");
    expect(await run({ action: "ensure", name: "tarvolen-browser-bridge" })).toBe(
      "tarvolen-browser-bridge 安装并连接成功，发现 2 个工具。\nextensionPath: /usr/share/tarvolen/browser-extension",
    );
  });
});

describe("examples", () => {
  it("an installation puts typed arguments in their places and leaves out an empty environment", () => {
    const sqlite = mcpServerExamples.find((e) => e.id === "sqlite")!;
    expect(exampleToConfig(sqlite, { 2: " /data/app.db " }, {})).toEqual({
      name: "sqlite",
      command: "npx",
      args: ["-y", "@anthropic/mcp-server-sqlite", "/data/app.db"],
      enabled: true,
    });
    expect(exampleToConfig(sqlite, { 2: "" }, {}).args?.[2]).toBe("/path/to/database.db");
    const bridge = mcpServerExamples.find((e) => e.id === "tarvolen-browser-bridge")!;
    expect(exampleToConfig(bridge, {}, {}).timeout).toBe(120_000);
    const github = mcpServerExamples.find((e) => e.id === "github")!;
    expect(exampleToConfig(github, {}, { GITHUB_PERSONAL_ACCESS_TOKEN: "ghp_x" }).env).toEqual({ GITHUB_PERSONAL_ACCESS_TOKEN: "ghp_x" });
  });
});

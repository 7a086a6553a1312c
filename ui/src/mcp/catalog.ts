// The built-in catalogue of ready-made MCP servers the agent searches and
// installs from (its manage_mcp_server tool), with the install and "make
// sure it is there" steps. Answers are messages the agent reads.

import { fs, path } from "../platform";
import { MCP_ADDRESSES } from "./addresses";
import { useMcpStore } from "./mcpStore";

export interface McpCatalogEntry {
  name: string;
  description: string;
  keywords: string[];
  command: string;
  args: string[];
  /** An empty value marks a variable the user must supply. */
  env: Record<string, string>;
  envHints?: Record<string, string>;
  bundledResourceDir?: string;
}

export interface McpInstallResult {
  success: boolean;
  message: string;
  toolCount?: number;
}

export type McpEnsureStatus = "connected" | "reconnected" | "installed" | "needs_config" | "failed";

export interface McpEnsureResult {
  status: McpEnsureStatus;
  message: string;
  toolCount?: number;
  extensionPath?: string | null;
}

const npx = (pkg: string) => ({ command: "npx", args: ["-y", pkg] });

export const mcpCatalogEntries: readonly McpCatalogEntry[] = [
  {
    name: "github",
    description: "GitHub 仓库管理：PR、Issue、代码搜索、仓库操作",
    keywords: ["github", "pr", "pull request", "issue", "repository", "repo", "code review", "git"],
    ...npx("@modelcontextprotocol/server-github"),
    env: { GITHUB_PERSONAL_ACCESS_TOKEN: "" },
    envHints: { GITHUB_PERSONAL_ACCESS_TOKEN: "需要 GitHub Personal Access Token (Settings → Developer settings → Tokens)" },
  },
  {
    name: "filesystem",
    description: "文件系统操作：读写文件、目录遍历、文件搜索",
    keywords: ["file", "filesystem", "directory", "folder", "read", "write"],
    ...npx("@modelcontextprotocol/server-filesystem"),
    env: {},
  },
  {
    name: "slack",
    description: "Slack 消息：发送消息、读取频道、管理频道",
    keywords: ["slack", "message", "channel", "chat", "team"],
    ...npx("@modelcontextprotocol/server-slack"),
    env: { SLACK_BOT_TOKEN: "", SLACK_TEAM_ID: "" },
    envHints: { SLACK_BOT_TOKEN: `Slack Bot Token (${MCP_ADDRESSES.slackApps} → Your Apps)`, SLACK_TEAM_ID: "Slack Team ID" },
  },
  {
    name: "notion",
    description: "Notion 页面管理：创建、编辑、搜索页面和数据库",
    keywords: ["notion", "page", "database", "wiki", "document", "note"],
    ...npx("@notionhq/notion-mcp-server"),
    env: { OPENAPI_MCP_HEADERS: "" },
    envHints: { OPENAPI_MCP_HEADERS: '格式: {"Authorization": "Bearer ntn_xxx", "Notion-Version": "2022-06-28"}' },
  },
  {
    name: "postgres",
    description: "PostgreSQL 数据库：查询、表结构、数据操作",
    keywords: ["postgres", "postgresql", "database", "sql", "db", "query"],
    ...npx("@modelcontextprotocol/server-postgres"),
    env: { DATABASE_URL: "" },
    envHints: { DATABASE_URL: "PostgreSQL 连接字符串，如 postgresql://user:password@localhost:5432/mydb" },
  },
  {
    name: "sqlite",
    description: "SQLite 数据库：查询、表管理",
    keywords: ["sqlite", "database", "sql", "db", "query"],
    ...npx("@modelcontextprotocol/server-sqlite"),
    env: {},
  },
  {
    name: "google-maps",
    description: "Google 地图：地点搜索、路线规划、地理编码",
    keywords: ["map", "maps", "google maps", "location", "route", "geocode", "place"],
    ...npx("@modelcontextprotocol/server-google-maps"),
    env: { GOOGLE_MAPS_API_KEY: "" },
    envHints: { GOOGLE_MAPS_API_KEY: `Google Maps API Key (${MCP_ADDRESSES.googleCloudConsole})` },
  },
  {
    name: "brave-search",
    description: "网络搜索：通过 Brave Search API 搜索互联网",
    keywords: ["search", "web", "internet", "browse", "brave"],
    ...npx("@modelcontextprotocol/server-brave-search"),
    env: { BRAVE_API_KEY: "" },
    envHints: { BRAVE_API_KEY: `Brave Search API Key (${MCP_ADDRESSES.braveSearchApi})` },
  },
  {
    name: "puppeteer",
    description: "浏览器自动化：网页截图、页面操作、数据抓取",
    keywords: ["browser", "puppeteer", "screenshot", "scrape", "web", "crawl", "automation"],
    ...npx("@modelcontextprotocol/server-puppeteer"),
    env: {},
  },
  {
    name: "memory",
    description: "知识图谱记忆：存储和查询实体关系",
    keywords: ["memory", "knowledge", "graph", "entity", "relation"],
    ...npx("@modelcontextprotocol/server-memory"),
    env: {},
  },
  {
    name: "sequential-thinking",
    description: "结构化思考：多步推理、问题分解、决策分析",
    keywords: ["thinking", "reasoning", "analysis", "decision", "step-by-step"],
    ...npx("@modelcontextprotocol/server-sequential-thinking"),
    env: {},
  },
  {
    name: "fetch",
    description: "网页获取：抓取和转换网页内容为 Markdown",
    keywords: ["fetch", "http", "url", "webpage", "download", "markdown"],
    ...npx("@modelcontextprotocol/server-fetch"),
    env: {},
  },
  {
    name: "tarvolen-browser-bridge",
    description: "浏览器桥接：操作用户真实的 Chrome 浏览器，点击、填写、截图、提取数据",
    keywords: ["browser", "chrome", "click", "fill", "screenshot", "scrape", "web", "automation", "tab"],
    ...npx("tarvolen-browser-bridge@latest"),
    env: {},
    bundledResourceDir: "browser-extension",
  },
];

/** Entries not configured yet, best matches first: 10 per word in the name, 8 in any keyword, 5 in the description. */
export function searchMcpCatalog(query: string): McpCatalogEntry[] {
  const words = query.toLowerCase().split(/\s+/).filter((word) => word !== "");
  const configured = useMcpStore.getState().servers;
  const scored: { entry: McpCatalogEntry; score: number }[] = [];
  for (const entry of mcpCatalogEntries) {
    if (Object.hasOwn(configured, entry.name)) continue;
    let score = 0;
    const description = entry.description.toLowerCase();
    for (const word of words) {
      if (entry.name.includes(word)) score += 10;
      if (description.includes(word)) score += 5;
      if (entry.keywords.some((keyword) => keyword.includes(word))) score += 8;
    }
    if (score > 0) scored.push({ entry, score });
  }
  // Array sort is stable: equal scores keep catalogue order.
  return scored.sort((a, b) => b.score - a.score).map((s) => s.entry);
}

export function findMcpCatalogEntry(name: string): McpCatalogEntry | undefined {
  return mcpCatalogEntries.find((entry) => entry.name === name);
}

function serverError(name: string): string {
  return useMcpStore.getState().servers[name]?.error || "未知错误";
}

function toolCountOf(name: string): number {
  return useMcpStore.getState().servers[name]?.tools.length ?? 0;
}

/** Connects a server already in the store, or reports that it is. */
async function connectExisting(name: string): Promise<McpInstallResult & { reconnected: boolean }> {
  const store = useMcpStore.getState();
  if (store.servers[name].status === "connected") {
    return { success: true, reconnected: false, message: `${name} 已连接，有 ${toolCountOf(name)} 个工具可用。`, toolCount: toolCountOf(name) };
  }
  await store.connectServer(name);
  if (useMcpStore.getState().servers[name]?.status === "connected") {
    const toolCount = toolCountOf(name);
    return { success: true, reconnected: true, message: `${name} 重新连接成功，有 ${toolCount} 个工具。`, toolCount };
  }
  return { success: false, reconnected: true, message: `${name} 连接失败: ${serverError(name)}` };
}

function missingVariableLines(names: string[], hints: Record<string, string> | undefined): string[] {
  return names.map((name) => `  - ${name}${hints?.[name] ? `: ${hints[name]}` : ""}`);
}

export async function installMcpCatalogEntry(entry: McpCatalogEntry, overrides?: Record<string, string>): Promise<McpInstallResult> {
  if (useMcpStore.getState().servers[entry.name]) {
    const { success, message, toolCount } = await connectExisting(entry.name);
    return { success, message, ...(toolCount !== undefined && { toolCount }) };
  }
  const env = { ...entry.env, ...overrides };
  const missing = Object.keys(env).filter((name) => env[name] === "");
  if (missing.length > 0) {
    return {
      success: false,
      message: [`安装 ${entry.name} 需要以下环境变量:`, ...missingVariableLines(missing, entry.envHints), "", "请让用户提供这些值后重试。"].join("\n"),
    };
  }
  const store = useMcpStore.getState();
  store.addServer({ name: entry.name, transport: "stdio", command: entry.command, args: [...entry.args], env, enabled: true });
  await store.connectServer(entry.name);
  if (useMcpStore.getState().servers[entry.name]?.status === "connected") {
    const toolCount = toolCountOf(entry.name);
    return { success: true, message: `${entry.name} 安装并连接成功，发现 ${toolCount} 个工具。`, toolCount };
  }
  return { success: false, message: `${entry.name} 安装后连接失败: ${serverError(entry.name)}。请检查命令和环境变量配置。` };
}

/** The first existing folder of: the resource folder joined with `dir`, then "../dir" and "dir" from the current folder. */
export async function resolveResourceDir(dir: string): Promise<string | null> {
  const candidates: (() => Promise<string>)[] = [
    async () => path.join(await path.resourceDir(), dir),
    () => path.resolve(`../${dir}`),
    () => path.resolve(dir),
  ];
  for (const candidate of candidates) {
    try {
      const found = await candidate();
      if (await fs.exists(found)) return found;
    } catch {
      // a lookup that fails counts as a folder that is not there
    }
  }
  return null;
}

export async function ensureMcpCatalogServer(name: string): Promise<McpEnsureResult> {
  const entry = findMcpCatalogEntry(name);
  const extensionPath = entry?.bundledResourceDir ? await resolveResourceDir(entry.bundledResourceDir) : null;

  if (useMcpStore.getState().servers[name]) {
    const result = await connectExisting(name);
    const status: McpEnsureStatus = !result.reconnected ? "connected" : result.success ? "reconnected" : "failed";
    return { status, message: result.message, ...(result.toolCount !== undefined && { toolCount: result.toolCount }), extensionPath };
  }
  if (!entry) {
    return { status: "failed", message: `未在内置注册表中找到 "${name}"。请用 manage_mcp_server(action: "search") 搜索。` };
  }
  const missing = Object.keys(entry.env).filter((key) => entry.env[key] === "");
  if (missing.length > 0) {
    const listed = missing.map((key) => (entry.envHints?.[key] ? `${key}: ${entry.envHints[key]}` : key)).join(", ");
    return { status: "needs_config", message: `安装 ${name} 需要配置: ${listed}`, extensionPath };
  }
  const installed = await installMcpCatalogEntry(entry);
  return {
    status: installed.success ? "installed" : "failed",
    message: installed.message,
    ...(installed.toolCount !== undefined && { toolCount: installed.toolCount }),
    extensionPath,
  };
}

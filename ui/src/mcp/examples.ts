// The example servers the MCP panel offers for installing with a few typed
// values, and the configuration an installation makes of one.

import { MCP_ADDRESSES } from "./addresses";
import type { McpServerConfig } from "./types";

export interface McpConfigurableArg {
  index: number;
  label: string;
  placeholder: string;
}

export interface McpRequiredEnvVar {
  name: string;
  label: string;
  placeholder: string;
  description?: string;
}

export interface McpServerExample {
  id: string;
  name: string;
  description: string;
  command?: string;
  defaultArgs?: string[];
  configurableArgs?: McpConfigurableArg[];
  requiredEnvVars?: McpRequiredEnvVar[];
  transport?: "stdio" | "http";
  url?: string;
  setupHint?: string;
  defaultTimeout?: number;
}

function example(
  id: string,
  pkg: string,
  description: string,
  more: Partial<Omit<McpServerExample, "id" | "name" | "description">> & { extraArgs?: string[] } = {},
): McpServerExample {
  const { extraArgs = [], ...rest } = more;
  return { id, name: id, description, command: "npx", defaultArgs: ["-y", pkg, ...extraArgs], configurableArgs: [], ...rest };
}

export const mcpServerExamples: readonly McpServerExample[] = [
  example("brave-search", "@anthropic/mcp-server-brave-search", "使用 Brave Search API 进行网络搜索", {
    requiredEnvVars: [
      { name: "BRAVE_API_KEY", label: "Brave Search API Key", placeholder: "BSA...", description: `从 ${MCP_ADDRESSES.braveSearchApi} 获取` },
    ],
  }),
  example("sqlite", "@anthropic/mcp-server-sqlite", "SQLite 数据库操作和查询", {
    extraArgs: ["/path/to/database.db"],
    configurableArgs: [{ index: 2, label: "数据库文件路径", placeholder: "/path/to/your/database.db" }],
  }),
  example("puppeteer", "@anthropic/mcp-server-puppeteer", "浏览器自动化，支持网页截图和交互"),
  example("memory", "@anthropic/mcp-server-memory", "持久化记忆存储，跨会话保存信息"),
  example("github", "@anthropic/mcp-server-github", "GitHub API 集成，支持仓库、Issues、PR 操作", {
    requiredEnvVars: [
      {
        name: "GITHUB_PERSONAL_ACCESS_TOKEN",
        label: "GitHub Personal Access Token",
        placeholder: "ghp_...",
        description: "从 GitHub Settings → Developer settings → Personal access tokens 生成",
      },
    ],
  }),
  example("slack", "@anthropic/mcp-server-slack", "Slack 集成，发送消息和管理频道", {
    requiredEnvVars: [{ name: "SLACK_BOT_TOKEN", label: "Slack Bot Token", placeholder: "xoxb-...", description: "从 Slack API 管理页面获取 Bot Token" }],
  }),
  example("fetch", "@anthropic/mcp-server-fetch", "HTTP 请求工具，获取网页和 API 数据"),
  example("playwright", "@playwright/mcp@latest", "浏览器自动化，支持网页操作、截图、表单填写"),
  example("notion", "@notionhq/mcp-server-notion", "Notion 集成，管理页面、数据库和内容", {
    requiredEnvVars: [
      {
        name: "NOTION_API_KEY",
        label: "Notion Integration Token",
        placeholder: "ntn_...",
        description: `从 ${MCP_ADDRESSES.notionIntegrations} 创建并获取`,
      },
    ],
  }),
  example("postgres", "@anthropic/mcp-server-postgres", "PostgreSQL 数据库查询和管理", {
    extraArgs: ["postgresql://localhost:5432/mydb"],
    configurableArgs: [{ index: 2, label: "数据库连接字符串", placeholder: "postgresql://user:password@localhost:5432/dbname" }],
  }),
  example("docker", "@anthropic/mcp-server-docker", "Docker 容器管理，支持列出、启停容器和镜像操作"),
  example("sentry", "@sentry/mcp-server-sentry", "Sentry 错误监控集成，查看和管理 issues", {
    requiredEnvVars: [
      { name: "SENTRY_AUTH_TOKEN", label: "Sentry Auth Token", placeholder: "sntrys_...", description: `从 ${MCP_ADDRESSES.sentry} 的 Settings → Auth Tokens 获取` },
    ],
  }),
  example("linear", "@anthropic/mcp-server-linear", "Linear 项目管理集成，管理 Issues 和项目", {
    requiredEnvVars: [{ name: "LINEAR_API_KEY", label: "Linear API Key", placeholder: "lin_api_...", description: "从 Linear Settings → API 获取" }],
  }),
  example("chrome-devtools", "chrome-devtools-mcp@latest", "Chrome DevTools 浏览器调试与自动化，支持截图、网络监控、性能分析、页面操作"),
  example("tarvolen-browser-bridge", "tarvolen-browser-bridge@latest", "塔沃AI浏览器桥接，配合 Chrome 插件实现网页自动化：点击、填写、提取数据、截图等", {
    defaultTimeout: 120_000,
    setupHint:
      "需要配合 Tarvolen Browser Bridge Chrome 插件使用。请从 GitHub 仓库下载插件，解压后在 Chrome 扩展管理页面（chrome://extensions）开启开发者模式并加载已解压的扩展。",
  }),
];

/** What installing an example adds: typed arguments at their places, typed environment values, the example's time-out. */
export function exampleToConfig(
  example: McpServerExample,
  typedArgs: Readonly<Record<number, string>>,
  typedEnv: Readonly<Record<string, string>>,
): McpServerConfig {
  if (example.transport === "http" || example.url) {
    return { name: example.name, url: example.url, enabled: true };
  }
  const args = [...(example.defaultArgs ?? [])];
  for (const { index } of example.configurableArgs ?? []) {
    const typed = typedArgs[index]?.trim();
    if (typed) args[index] = typed;
  }
  const env: Record<string, string> = {};
  for (const { name } of example.requiredEnvVars ?? []) {
    const typed = typedEnv[name]?.trim();
    if (typed) env[name] = typed;
  }
  return {
    name: example.name,
    command: example.command ?? "npx",
    args,
    ...(Object.keys(env).length > 0 && { env }),
    enabled: true,
    ...(example.defaultTimeout !== undefined && { timeout: example.defaultTimeout }),
  };
}
